#!/usr/bin/env bash
# The dashboard end to end: VaelBackup on a virtual X display with a window manager (openbox), a
# private session bus with its own secret store, and a temporary home holding the encrypted plan
# "Dashboard Primary", which copies its vault to a secondary folder after every run. xdotool presses
# the plan's "Run" on the dashboard; then `vaelbackup snapshots` lists the run's snapshot in the
# vault and, through the plan "Dashboard Replica" of a configuration of its own (as another
# computer would open the copy), in the replica.
# Then the history card's "CSV" with a path typed into the save dialog writes the file that
# `vaelbackup export-history --format csv` writes. A picture of the dashboard after the run goes to
# ARTIFACTS as dashboard-e2e.png.
# Last, started again over three plans (a quick one, one whose destination cannot exist and the
# primary), the program takes a burst of Run clicks on their rows, under a second apart, while runs
# finish and fail around them; it must still be running and still run a plan from its row
# afterwards (dashboard-burst-e2e.png).
#   dashboard-end-to-end.sh VAELBACKUP_APP VAELBACKUP_CLI DESKTOP_PROBE ARTIFACTS
# Exits 77 (skipped) when a tool is missing, unless VAEL_REQUIRE_SERVICES=1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="${1:?VaelBackup}" cli="${2:?vaelbackup}" probe="${3:?desktop-probe}" artifacts="${4:?artifacts folder}"
e2e_label="dashboard"
source "$here/desktop-e2e-common.sh"
e2e_enter_session "Xvfb openbox xdotool xprop dbus-run-session gnome-keyring-daemon secret-tool python3" "$@"

e2e_on_failure() { cat "$home/app.log" "$home/app-burst.log" >&2 2>/dev/null || true; }

home="$(mktemp -d "${TMPDIR:-/tmp}/vael-dashboard-e2e-XXXXXX")"
e2e_use_home "$home"
e2e_clean_up_on_exit "$home"
mkdir -p "$artifacts"
e2e_start_keyring

step "writing the plans"
source="$home/source" vault="$home/vault" replica="$home/replica" config="$XDG_DATA_HOME/VaelBackup"
mkdir -p "$source/docs" "$config"
for i in $(seq 1 8); do head -c 200000 /dev/urandom >"$source/docs/part-$i.bin"; done
echo "notes" >"$source/notes.txt"
primary_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
replica_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
cat >"$config/plans.json" <<JSON
[
  {
    "id": "$primary_id",
    "name": "Dashboard Primary",
    "sourcePaths": ["$source"],
    "encryptionEnabled": true,
    "schedule": "manual",
    "destination": $(e2e_local_folder "$vault"),
    "secondaryDestination": $(e2e_local_folder "$replica"),
    "autoReplicateToSecondary": true
  }
]
JSON
# A plan lists only its own snapshots and those of no other plan it knows, so the replica's plan
# lives in a configuration folder of its own.
replica_config="$home/replica-config/VaelBackup"
mkdir -p "$replica_config"
cat >"$replica_config/plans.json" <<JSON
[
  {
    "id": "$replica_id",
    "name": "Dashboard Replica",
    "sourcePaths": ["$source"],
    "encryptionEnabled": true,
    "schedule": "manual",
    "destination": $(e2e_local_folder "$replica")
  }
]
JSON
cat >"$config/settings.json" <<JSON
{ "showNotifications": false, "minimumFreeSpaceGB": 0 }
JSON
# The replica is a copy of the vault's sealed objects: the same passphrase opens both.
head -c 18 /dev/urandom | base64 | tr -d '\n' >"$home/passphrase"
for id in "$primary_id" "$replica_id"; do
  e2e_store_passphrase "$id" <"$home/passphrase"
done

step "starting openbox"
e2e_start_openbox "$home/openbox.log"

step "starting VaelBackup"
e2e_start_app "$home/app.log"
e2e_wait_for_studio_window
eval "$(xdotool getwindowgeometry --shell "$window")"

# The header's "Back Up Now" is the pill nearest the top right; below it, in the dashboard's
# column, come the health card's "Add Plan" and then the plan row's "Run".
located_header() { read -r header_x header_y < <("$probe" primary "$window"); }
wait_for 60 located_header || fail "no header in the studio window"
content_top=$((header_y + 30))
located_runs() {
  mapfile -t dashboard_pills < <("$probe" pills "$window" 225 "$content_top" $((WIDTH - 225)) $((HEIGHT - content_top)))
  [ "${#dashboard_pills[@]}" -ge 2 ]
}
wait_for 60 located_runs || fail "the dashboard shows no Run button for the plan: ${dashboard_pills[*]:-none}"
read -r run_x run_y _ <<<"${dashboard_pills[1]}"
read -r last_run_x last_run_y last_run_width _ <<<"${dashboard_pills[$((${#dashboard_pills[@]} - 1))]}"
rows_right=$((last_run_x + last_run_width / 2))

step "pressing Run on the primary plan's row"
xdotool mousemove --window "$window" "$run_x" "$run_y" click 1
wait_for 60 test -e "$vault/config.json" || fail "the row's Run started no backup"
# The run made the vault: its recovery key shows in a dialog while the run goes on.
dialog="$(timeout 120 xdotool search --sync --onlyvisible --name '256-Bit Vault Recovery Key' | head -n1)" ||
  fail "no recovery-key dialog once the vault was made"
eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/DIALOG_/')"
xdotool mousemove --window "$dialog" $((DIALOG_WIDTH - 60)) $((DIALOG_HEIGHT - 38)) click 1
dialog_gone() { ! xdotool search --onlyvisible --name '256-Bit Vault Recovery Key' >/dev/null; }
wait_for 30 dialog_gone || fail "the recovery-key dialog did not close"

step "listing the snapshot in the vault and in the replica"
succeeded() { grep -q '"status" *: *"succeeded"' "$config/history.json" 2>/dev/null; }
wait_for 120 succeeded || fail "the run did not succeed: $(cat "$config/history.json" 2>/dev/null)"
snapshot_ids() { XDG_DATA_HOME="${2:-$XDG_DATA_HOME}" "$cli" snapshots "$1" --json | python3 -c 'import json, sys; print(" ".join(s["id"] for s in json.load(sys.stdin)))'; }
primary_ids="$(snapshot_ids "Dashboard Primary")"
[ "$(wc -w <<<"$primary_ids")" = 1 ] || fail "vaelbackup snapshots lists '$primary_ids' in the vault"
replicated() { [ "$(snapshot_ids "Dashboard Replica" "$home/replica-config" 2>/dev/null)" = "$primary_ids" ]; }
wait_for 60 replicated ||
  fail "the replica lists '$(snapshot_ids "Dashboard Replica" "$home/replica-config" 2>&1)', not $primary_ids"
vault_free() { ! test -e "$vault/lock.json" && ! test -e "$replica/lock.json"; }
wait_for 60 vault_free || fail "the run did not let go of the vaults"

step "exporting the history as CSV"
# The history card's buttons, "CSV", "JSON" and "Clear", sit in its header under the last plan row,
# their trailing edge in line with the rows' "Run".
below=$((last_run_y + 20))
located_csv() {
  read -r csv_x csv_y < <("$probe" buttons "$window" $((rows_right - 340)) "$below" 348 180 | head -n1)
}
wait_for 60 located_csv || fail "no CSV button in the history card"
"$probe" picture "$window" "$artifacts/dashboard-e2e.png"
xdotool mousemove --window "$window" "$csv_x" "$csv_y" click 1
found_dialog() { panel="$(e2e_other_window 300)"; }
wait_for 60 found_dialog || fail "CSV opened no save dialog"
exported="$home/exports/history from the dashboard.csv"
mkdir -p "$home/exports"
xdotool windowfocus --sync "$panel" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 15 "$exported"
xdotool key Return
wait_for 60 test -s "$exported" || fail "the save dialog wrote no file at the typed path"
"$cli" export-history --format csv --to "$home/exports/cli.csv" >/dev/null
cmp "$exported" "$home/exports/cli.csv" || fail "the dashboard's CSV differs from vaelbackup export-history"
step "restarting over three plans"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
quick_source="$home/quick-source"
mkdir -p "$quick_source"
for i in 1 2 3; do echo "note $i" >"$quick_source/note-$i.txt"; done
quick_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
failing_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
cat >"$config/plans.json" <<JSON
[
  {
    "id": "$quick_id",
    "name": "Burst Quick",
    "sourcePaths": ["$quick_source"],
    "encryptionEnabled": false,
    "schedule": "manual",
    "destination": $(e2e_local_folder "$home/quick-vault")
  },
  {
    "id": "$failing_id",
    "name": "Burst Unreachable",
    "sourcePaths": ["$quick_source"],
    "encryptionEnabled": false,
    "schedule": "manual",
    "destination": $(e2e_local_folder "/proc/vael-unreachable/vault")
  },
  {
    "id": "$primary_id",
    "name": "Dashboard Primary",
    "sourcePaths": ["$source"],
    "encryptionEnabled": true,
    "schedule": "manual",
    "destination": $(e2e_local_folder "$vault")
  }
]
JSON
e2e_start_app "$home/app-burst.log"
e2e_wait_for_studio_window
eval "$(xdotool getwindowgeometry --shell "$window")"
# The health card's "Add Plan", then one "Run" per plan row, in the plans' order.
located_rows() {
  mapfile -t dashboard_pills < <("$probe" pills "$window" 225 "$content_top" $((WIDTH - 225)) $((HEIGHT - content_top)))
  [ "${#dashboard_pills[@]}" -ge 4 ]
}
wait_for 60 located_rows || fail "the dashboard shows no three Run buttons: ${dashboard_pills[*]:-none}"
runs_of() {
  python3 - "$config/history.json" "$1" "$2" <<'PY'
import json, sys
try:
    records = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    records = []
print(sum(1 for r in records if r.get("planName") == sys.argv[2] and r.get("status") == sys.argv[3]))
PY
}
app_alive() { kill -0 "$app_pid" 2>/dev/null; }
# The rows move as the health card's tips change with each run: found again before each press.
press_run() {
  local x y
  app_alive || fail "the program died during the burst of Run clicks"
  located_rows || fail "the dashboard lost its Run buttons: ${dashboard_pills[*]:-none}"
  read -r x y _ <<<"${dashboard_pills[$1]}"
  xdotool mousemove --window "$window" "$x" "$y" click 1
}

step "a burst of Run clicks on the three rows"
# Row 2 fails at once; row 1 finishes within a second or two; the others are refused meanwhile.
for row in 2 1 2 3 2 1 2 3 1 2; do
  press_run "$row"
  sleep 0.6
done
app_alive || fail "the program died during the burst of Run clicks"
# Over when the program says it runs nothing and no vault is held.
idle() { e2e_idle && ! test -e "$vault/lock.json" && ! test -e "$home/quick-vault/lock.json"; }
wait_for 180 idle || fail "a run of the burst did not end"
[ "$(runs_of "Burst Unreachable" failed)" -ge 1 ] || fail "the unreachable plan recorded no failure"
quick_runs="$(runs_of "Burst Quick" succeeded)"
[ "$quick_runs" -ge 1 ] || fail "the quick plan never ran during the burst"
app_alive || fail "the program died after the burst of Run clicks"
"$probe" picture "$window" "$artifacts/dashboard-burst-e2e.png"

step "running the quick plan once more from its row"
ran_again() { [ "$(runs_of "Burst Quick" succeeded)" -gt "$quick_runs" ]; }
# Pressed while the program runs nothing; a press that still finds it busy (another program's
# run, a late follow-up) is refused with a toast, so it is pressed again once the program is idle.
deadline=$((SECONDS + 240))
until ran_again; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the quick plan's Run did nothing after the burst"
  wait_for 120 idle || fail "the program stayed busy after the burst"
  press_run 1
  wait_for 60 ran_again && break
done
app_alive || fail "the program died after the burst of Run clicks"

step "passed; pictures in $artifacts"
