#!/usr/bin/env bash
# The dashboard end to end: VaelBackup on a virtual X display with a window manager (openbox), a
# private session bus with its own secret store, and a temporary home holding the encrypted plan
# "Dashboard Primary", which copies its vault to a secondary folder after every run. xdotool presses
# the plan's "Run" on the dashboard; then `vaelbackup snapshots` lists the run's snapshot in the
# vault and, through the plan "Dashboard Replica" of a configuration of its own (as another
# computer would open the copy), in the replica.
# Last, the history card's "CSV" with a path typed into the save dialog writes the file that
# `vaelbackup export-history --format csv` writes. A picture of the dashboard after the run goes to
# ARTIFACTS as dashboard-e2e.png.
#   dashboard-end-to-end.sh VAELBACKUP_APP VAELBACKUP_CLI DESKTOP_PROBE ARTIFACTS
# Exits 77 (skipped) when a tool is missing, unless VAEL_REQUIRE_SERVICES=1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="${1:?VaelBackup}" cli="${2:?vaelbackup}" probe="${3:?desktop-probe}" artifacts="${4:?artifacts folder}"

if [ -z "${VAEL_E2E_INSIDE:-}" ]; then
  missing=()
  for tool in Xvfb openbox xdotool xprop dbus-run-session gnome-keyring-daemon secret-tool python3; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "dashboard end-to-end: missing ${missing[*]}" >&2
    [ "${VAEL_REQUIRE_SERVICES:-}" = 1 ] && exit 1
    exit 77
  fi
  export VAEL_E2E_INSIDE=1
  exec dbus-run-session -- env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
    "$(cd "$(dirname "$0")/../.." && pwd)/scripts/xvfb-session.sh" "$0" "$@"
fi

step() { echo "dashboard end-to-end: $*"; }
fail() {
  echo "dashboard end-to-end: FAILED: $*" >&2
  cat "$home/app.log" >&2 2>/dev/null || true
  exit 1
}
# Polls `condition` (a command) until it succeeds or `seconds` pass.
wait_for() {
  local seconds="$1"; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

home="$(mktemp -d "${TMPDIR:-/tmp}/vael-dashboard-e2e-XXXXXX")"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$repo/scripts/services/keyring.sh" stop "$home/keyring" >/dev/null 2>&1 || true
  [ -n "${VAEL_E2E_KEEP:-}" ] || rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/keyring" "$artifacts"
eval "$("$repo/scripts/services/keyring.sh" start "$home/keyring")"

step "writing the plans"
source="$home/source" vault="$home/vault" replica="$home/replica" config="$XDG_DATA_HOME/VaelBackup"
mkdir -p "$source/docs" "$config"
for i in $(seq 1 8); do head -c 200000 /dev/urandom >"$source/docs/part-$i.bin"; done
echo "notes" >"$source/notes.txt"
primary_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
replica_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
folder() {
  cat <<JSON
{
      "kind": "localFolder", "localPath": "$1",
      "volumeSubpath": "", "remoteHost": "", "remotePort": 22, "remoteUsername": "", "remotePath": "",
      "endpointURL": "", "region": "", "bucket": "", "accessKeyID": "", "cloudflareAccountID": "",
      "usePathStyleAddressing": false
    }
JSON
}
cat >"$config/plans.json" <<JSON
[
  {
    "id": "$primary_id",
    "name": "Dashboard Primary",
    "sourcePaths": ["$source"],
    "encryptionEnabled": true,
    "schedule": "manual",
    "destination": $(folder "$vault"),
    "secondaryDestination": $(folder "$replica"),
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
    "destination": $(folder "$replica")
  }
]
JSON
cat >"$config/settings.json" <<JSON
{ "showNotifications": false }
JSON
# The replica is a copy of the vault's sealed objects: the same passphrase opens both.
head -c 18 /dev/urandom | base64 | tr -d '\n' >"$home/passphrase"
for id in "$primary_id" "$replica_id"; do
  secret-tool store --label="VaelBackup vault passphrase" \
    service com.zantheron.vaelbackup.secrets account "vault-passphrase:$id" <"$home/passphrase"
done

step "starting openbox"
openbox >"$home/openbox.log" 2>&1 &
pids+=($!)
wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"

step "starting VaelBackup"
"$app" >"$home/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
studio_window() {
  local id
  for id in $(xdotool search --onlyvisible --name '^VaelBackup$' 2>/dev/null); do
    SHOWN_WIDTH=0
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed 's/^/SHOWN_/')"
    if [ "$SHOWN_WIDTH" -ge 1000 ]; then echo "$id"; return 0; fi
  done
  return 1
}
found_window() { window="$(studio_window)"; }
wait_for 30 found_window || fail "no studio window"
eval "$(xdotool getwindowgeometry --shell "$window")"

# The header's "Back Up Now" is the pill nearest the top right; below it, in the dashboard's
# column, come the health card's "Add Plan" and then the plan row's "Run".
located_header() { read -r header_x header_y < <("$probe" primary "$window"); }
wait_for 20 located_header || fail "no header in the studio window"
content_top=$((header_y + 30))
located_runs() {
  mapfile -t dashboard_pills < <("$probe" pills "$window" 225 "$content_top" $((WIDTH - 225)) $((HEIGHT - content_top)))
  [ "${#dashboard_pills[@]}" -ge 2 ]
}
wait_for 20 located_runs || fail "the dashboard shows no Run button for the plan: ${dashboard_pills[*]:-none}"
read -r run_x run_y _ <<<"${dashboard_pills[1]}"
read -r last_run_x last_run_y last_run_width _ <<<"${dashboard_pills[$((${#dashboard_pills[@]} - 1))]}"
rows_right=$((last_run_x + last_run_width / 2))

step "pressing Run on the primary plan's row"
xdotool mousemove --window "$window" "$run_x" "$run_y" click 1
wait_for 30 test -e "$vault/config.json" || fail "the row's Run started no backup"
# The run made the vault: its recovery key shows in a dialog while the run goes on.
dialog="$(timeout 120 xdotool search --sync --onlyvisible --name '256-Bit Vault Recovery Key' | head -n1)" ||
  fail "no recovery-key dialog once the vault was made"
eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/DIALOG_/')"
xdotool mousemove --window "$dialog" $((DIALOG_WIDTH - 60)) $((DIALOG_HEIGHT - 38)) click 1
dialog_gone() { ! xdotool search --onlyvisible --name '256-Bit Vault Recovery Key' >/dev/null; }
wait_for 10 dialog_gone || fail "the recovery-key dialog did not close"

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
wait_for 30 vault_free || fail "the run did not let go of the vaults"

step "exporting the history as CSV"
# The history card's buttons, "CSV", "JSON" and "Clear", sit in its header under the last plan row,
# their trailing edge in line with the rows' "Run".
below=$((last_run_y + 20))
located_csv() {
  read -r csv_x csv_y < <("$probe" buttons "$window" $((rows_right - 340)) "$below" 348 180 | head -n1)
}
wait_for 20 located_csv || fail "no CSV button in the history card"
"$probe" picture "$window" "$artifacts/dashboard-e2e.png"
xdotool mousemove --window "$window" "$csv_x" "$csv_y" click 1
save_dialog() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    [ "$id" = "$window" ] && continue
    SHOWN_WIDTH=0
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed 's/^/SHOWN_/')"
    if [ "$SHOWN_WIDTH" -ge 300 ]; then echo "$id"; return 0; fi
  done
  return 1
}
found_dialog() { panel="$(save_dialog)"; }
wait_for 20 found_dialog || fail "CSV opened no save dialog"
exported="$home/exports/history from the dashboard.csv"
mkdir -p "$home/exports"
xdotool windowfocus --sync "$panel" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 15 "$exported"
xdotool key Return
wait_for 20 test -s "$exported" || fail "the save dialog wrote no file at the typed path"
"$cli" export-history --format csv --to "$home/exports/cli.csv" >/dev/null
cmp "$exported" "$home/exports/cli.csv" || fail "the dashboard's CSV differs from vaelbackup export-history"
step "passed; pictures in $artifacts"
