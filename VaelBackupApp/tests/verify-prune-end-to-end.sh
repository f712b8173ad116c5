#!/usr/bin/env bash
# The Verify & Prune tab end to end, as a user meets it: one encrypted plan whose vault is
# replicated to a secondary folder after each run, backed up with `vaelbackup run`; then one chunk
# file of the primary vault is damaged in place. VaelBackup, on a virtual X display with a window
# manager and a private session bus with its own secret store, opens the tab through a
# "vaelbackup://tab/verify" launch; xdotool presses "Deep Cryptographic Audit", whose report shows
# the errors verdict in the danger colour, and then "Auto-Heal (3-2-1)", whose report shows the
# vault healthy again; last, `vaelbackup verify --deep` agrees. Pictures of the tab after the audit
# and after the repair go to ARTIFACTS (verify-prune-audit.png, verify-prune-healed.png).
#   verify-prune-end-to-end.sh VAELBACKUP_APP VAELBACKUP_CLI DESKTOP_PROBE ARTIFACTS
# Exits 77 (skipped) when a tool is missing, unless VAEL_REQUIRE_SERVICES=1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="${1:?VaelBackup}" cli="${2:?vaelbackup}" probe="${3:?desktop-probe}" artifacts="${4:?artifacts folder}"
e2e_label="verify-prune"
source "$here/desktop-e2e-common.sh"
e2e_enter_session "Xvfb openbox xdotool xprop dbus-run-session gnome-keyring-daemon secret-tool" "$@"

# On failure the program's last words, and the window as it was.
e2e_on_failure() {
  [ -f "${home:-}/app.log" ] && tail -n 30 "$home/app.log" >&2
  [ -n "${window:-}" ] && "$probe" picture "$window" "$artifacts/verify-prune-failure.png" 2>/dev/null || true
}

home="$(mktemp -d "${TMPDIR:-/tmp}/vael-verify-e2e-XXXXXX")"
e2e_use_home "$home"
e2e_clean_up_on_exit "$home"
mkdir -p "$artifacts"
e2e_start_keyring

step "writing the plan and backing it up"
source="$home/source" vault="$home/vault" replica="$home/replica" config="$XDG_DATA_HOME/VaelBackup"
mkdir -p "$source/docs" "$config"
for i in 1 2 3 4 5 6; do head -c $((200 * 1024)) /dev/urandom >"$source/docs/part-$i.bin"; done
echo "notes" >"$source/notes.txt"
plan_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
cat >"$config/plans.json" <<JSON
[
  {
    "id": "$plan_id",
    "name": "Verify E2E",
    "sourcePaths": ["$source"],
    "encryptionEnabled": true,
    "autoReplicateToSecondary": true,
    "destination": $(e2e_local_folder "$vault"),
    "secondaryDestination": $(e2e_local_folder "$replica")
  }
]
JSON
head -c 18 /dev/urandom | base64 | tr -d '\n' >"$home/passphrase"
e2e_store_passphrase "$plan_id" <"$home/passphrase"
"$cli" run "Verify E2E" >"$home/run.log" 2>&1 || { cat "$home/run.log" >&2; fail "vaelbackup run failed"; }
[ -d "$replica/chunks" ] || fail "the run made no replica"
"$cli" verify "Verify E2E" --deep >/dev/null || fail "the fresh vault does not audit healthy"

step "damaging one chunk of the primary vault"
# The largest chunk, so that the bytes overwritten lie well inside its sealed content.
chunk="$(find "$vault/chunks" -type f -name '*.vbc' -printf '%s %p\n' | sort -n | tail -n1 | cut -d' ' -f2-)"
[ -n "$chunk" ] || fail "no chunk in the vault"
printf '\377\377\377\377\377\377\377\377' | dd of="$chunk" bs=1 seek=64 conv=notrunc status=none
if "$cli" verify "Verify E2E" --deep >"$home/verify-damaged.log" 2>&1; then fail "the damaged vault audits healthy"; fi

step "starting openbox and VaelBackup"
e2e_start_openbox "$home/openbox.log"
e2e_start_app "$home/app.log"
e2e_wait_for_studio_window
located_header() { read -r header_x header_y < <("$probe" primary "$window"); }
wait_for 20 located_header || fail "no primary button in the studio window's header"
eval "$(xdotool getwindowgeometry --shell "$window")"
header_bottom=$((header_y + 27))
# The sidebar takes the leading 225 points; the tab's cards lie to its right.
content_x=225 content_width=$((WIDTH - 225))

step "opening the Verify & Prune tab"
timeout 30 "$app" 'vaelbackup://tab/verify' || fail "the tab launch did not hand over"
# The first bright pill below the header, in the tab, is the integrity card's "Deep Cryptographic
# Audit" (the header card above it holds only the plan picker).
located_deep() {
  local y
  for ((y = header_bottom + 4; y < HEIGHT - 100; y += 12)); do
    if read -r _ deep_y < <("$probe" primary "$window" "$content_x" "$y" "$content_width" 44 2>/dev/null); then
      # Once more on a strip centred on it, for the whole pill rather than the part first caught.
      read -r deep_x deep_y < <("$probe" primary "$window" "$content_x" $((deep_y - 22)) "$content_width" 44)
      return
    fi
  done
  return 1
}
wait_for 20 located_deep || fail "no Deep Cryptographic Audit button in the tab"
step "found Deep Cryptographic Audit at $deep_x,$deep_y"
# The tab at rest: the pill where it was found (no banner above the cards).
deep_in_place() {
  local x y
  read -r x y < <("$probe" primary "$window" "$content_x" $((deep_y - 22)) "$content_width" 44) && [ "$x" = "$deep_x" ]
}
# The report panel's verdict symbol sits at the panel's leading edge, below the button row.
verdict_count() { "$probe" count "$window" "$content_x" $((deep_y + 20)) 140 90 "$1"; }
no_report_yet() { [ "$(verdict_count danger)" -le 5 ] && [ "$(verdict_count success)" -le 5 ]; }
no_report_yet || fail "a verdict is shown before any audit"

step "pressing Deep Cryptographic Audit"
xdotool mousemove --window "$window" "$deep_x" "$deep_y" click 1
shows_errors() { deep_in_place && [ "$(verdict_count danger)" -gt 40 ] && [ "$(verdict_count success)" -le 5 ]; }
wait_for 60 shows_errors || fail "the audit of the damaged vault shows no errors verdict"
"$probe" picture "$window" "$artifacts/verify-prune-audit.png"

step "pressing Auto-Heal (3-2-1)"
# "Auto-Heal (3-2-1)" is the glass button just after the pill: the pill's right half gives its end.
read -r half_x _ < <("$probe" primary "$window" "$deep_x" $((deep_y - 15)) $((WIDTH - deep_x)) 30) ||
  fail "the Deep Cryptographic Audit button is gone"
heal_x=$((2 * half_x - deep_x + 8 + 30))
xdotool mousemove --window "$window" "$heal_x" "$deep_y" click 1
shows_healthy() { deep_in_place && [ "$(verdict_count success)" -gt 40 ] && [ "$(verdict_count danger)" -le 5 ]; }
wait_for 60 shows_healthy || fail "the repair did not leave the tab showing a healthy vault"
"$probe" picture "$window" "$artifacts/verify-prune-healed.png"

step "auditing with vaelbackup"
vault_free() { ! test -e "$vault/lock.json"; }
wait_for 30 vault_free || fail "the repair did not let go of the vault"
"$cli" verify "Verify E2E" --deep >"$home/verify-healed.log" 2>&1 || {
  cat "$home/verify-healed.log" >&2
  fail "vaelbackup verify --deep does not find the repaired vault healthy"
}
step "passed; pictures in $artifacts"
