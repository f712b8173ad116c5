#!/usr/bin/env bash
# Disaster recovery through the desktop program, end to end. `vaelbackup` writes an encrypted
# vault under one temporary home, with a secret store of its own; VaelBackup, under a second home
# with an empty secret store, on a virtual X display with a window manager, opens the adopt sheet
# (Control-O, the File menu's "Open Existing Vault (Disaster Recovery)…") and adopts that vault
# with nothing but its recovery key and a new passphrase, typed with xdotool. The second home's
# plans.json then holds the plan and `vaelbackup snapshots` lists its snapshot there. Then the
# re-key sheet, opened from the Backup Plans tab, rotates the passphrase and `vaelbackup verify --deep`
# passes with the stored one.
# Pictures of the sheets go to ARTIFACTS.
#   vault-sheets-end-to-end.sh VAELBACKUP_APP VAELBACKUP_CLI DESKTOP_PROBE ARTIFACTS
# Exits 77 (skipped) when a tool is missing, unless VAEL_REQUIRE_SERVICES=1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="${1:?VaelBackup}" cli="${2:?vaelbackup}" probe="${3:?desktop-probe}" artifacts="${4:?artifacts folder}"
e2e_label="vault sheets"
source "$here/desktop-e2e-common.sh"

# The first computer, on a session bus of its own: one encrypted plan backed up by the command
# line; the recovery key it prints is all that is carried over.
if [ -n "${VAEL_E2E_ORIGIN:-}" ]; then
  origin="$VAEL_E2E_ORIGIN"
  e2e_use_home "$origin"
  trap '"$repo/scripts/services/keyring.sh" stop "$origin/keyring" >/dev/null 2>&1 || true' EXIT
  e2e_start_keyring "$origin"
  config="$XDG_DATA_HOME/VaelBackup"
  mkdir -p "$origin/source/docs" "$config"
  echo "the first computer's notes" >"$origin/source/notes.txt"
  head -c $((256 * 1024)) /dev/urandom >"$origin/source/docs/archive.bin"
  plan_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
  cat >"$config/plans.json" <<JSON
[
  {
    "id": "$plan_id",
    "name": "Origin",
    "sourcePaths": ["$origin/source"],
    "encryptionEnabled": true,
    "destination": $(e2e_local_folder "$origin/vault")
  }
]
JSON
  head -c 18 /dev/urandom | base64 | tr -d '\n' | e2e_store_passphrase "$plan_id"
  "$cli" run Origin >"$origin/run.log" 2>&1 || { cat "$origin/run.log" >&2; exit 1; }
  sed -n 's/.*New Vault Recovery Key (save offline): *//p' "$origin/run.log" | tr -d '[:space:]' >"$origin/recovery-key"
  [ -s "$origin/recovery-key" ] || { echo "no recovery key printed" >&2; cat "$origin/run.log" >&2; exit 1; }
  exit 0
fi

e2e_enter_session "Xvfb openbox xdotool xprop dbus-run-session gnome-keyring-daemon secret-tool" "$@"

work="$(mktemp -d "${TMPDIR:-/tmp}/vael-sheets-e2e-XXXXXX")"
origin="$work/origin" home="$work/home"
mkdir -p "$origin" "$home" "$artifacts"
e2e_clean_up_on_exit "$work"

step "backing up on the first computer"
VAEL_E2E_ORIGIN="$origin" dbus-run-session -- "$0" "$@" || fail "the first computer made no vault"
vault="$origin/vault"
recovery_key="$(cat "$origin/recovery-key")"

# The second computer: this session's bus, an empty secret store, no plans.
e2e_use_home "$home"
e2e_start_keyring
config="$XDG_DATA_HOME/VaelBackup"
new_passphrase="adopted $(head -c 9 /dev/urandom | base64 | tr -d '/+=')"

step "starting openbox and VaelBackup"
e2e_start_openbox "$work/openbox.log"
e2e_start_app "$work/app.log"
e2e_wait_for_studio_window
located() { read -r button_x button_y < <("$probe" primary "$window"); }
wait_for 20 located || fail "no header in the studio window"
eval "$(xdotool getwindowgeometry --shell "$window")"

# A sheet by its title; its size in SHEET_WIDTH and SHEET_HEIGHT.
find_sheet() {
  sheet="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)" && [ -n "$sheet" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$sheet" | sed 's/^/SHEET_/')"
}
# Clicks into the field at X Y of the sheet and types TEXT.
type_into() {
  # The X server keeps the click before the keys, so the field has the focus when they arrive.
  xdotool mousemove --window "$sheet" "$1" "$2" click 1
  xdotool type --delay 8 "$3"
}
# Presses the sheet's primary button, the bright pill of its footer.
press_primary() {
  local x y
  read -r x y < <("$probe" primary "$sheet" 0 $((SHEET_HEIGHT - 90)) "$SHEET_WIDTH" 90) || return 1
  xdotool mousemove --window "$sheet" "$x" "$y" click 1
}

step "opening the adopt sheet from the File menu (Control-O)"
# The sidebar's free space under the tabs takes the click that makes the window the active one.
xdotool mousemove --window "$window" 110 $((HEIGHT - 200)) click 1
xdotool key ctrl+o
adopt_title='^Open Existing Vault \(Disaster Recovery\)$'
wait_for 20 find_sheet "$adopt_title" || fail "Control-O opened no adopt sheet"
[ "$SHEET_WIDTH" -ge 640 ] && [ "$SHEET_HEIGHT" -ge 520 ] || fail "the adopt sheet is ${SHEET_WIDTH}x$SHEET_HEIGHT"

step "adopting the vault with its recovery key"
# The sheet's fields from the top, at its ideal size: the plan name, the local path, the unlock
# method's second segment, then the recovery key and the new passphrase under it.
type_into 340 138 "Adopted Vault"
type_into 300 216 "$vault"
xdotool mousemove --window "$sheet" 494 316 click 1
type_into 340 354 "$recovery_key"
type_into 340 393 "$new_passphrase"
"$probe" picture "$sheet" "$artifacts/adopt-e2e.png" || true
press_primary || fail "no adopt button"
adopted() {
  [ -f "$config/plans.json" ] && /usr/bin/python3 - "$config/plans.json" "$vault" <<'PY'
import json, sys
plans = json.load(open(sys.argv[1]))
sys.exit(0 if any(p["name"] == "Adopted Vault" and p["destination"]["localPath"] == sys.argv[2] for p in plans) else 1)
PY
}
wait_for 60 adopted || fail "plans.json gained no adopted plan: $(cat "$config/plans.json" 2>/dev/null)"
sheet_gone() { ! xdotool search --onlyvisible --name "$adopt_title" >/dev/null; }
wait_for 10 sheet_gone || fail "the adopt sheet stayed open after the adoption"
stored="$(secret-tool lookup service com.zantheron.vaelbackup.secrets account \
  "vault-passphrase:$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["id"])' "$config/plans.json")")"
[ "$stored" = "$new_passphrase" ] || fail "the new passphrase is not the one in the secret store"

step "listing the adopted vault's snapshots on the second computer"
snapshots="$("$cli" snapshots "Adopted Vault" --json)"
count="$(printf '%s' "$snapshots" | /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')"
[ "$count" = 1 ] || fail "vaelbackup snapshots lists $count snapshots: $snapshots"
"$probe" picture "$window" "$artifacts/adopted-time-travel.png" || true

# The re-key leg: the sheet over the adopted plan, the current passphrase proving the right,
# then the vault audited deep with the passphrase the program stored.
rekey_leg() {
  local rekey_title='^Rotate / Recover Vault Passphrase$' rotated="rotated $(head -c 9 /dev/urandom | base64 | tr -d '/+=')"
  wait_for 20 find_sheet "$rekey_title" || fail "no re-key sheet"
  [ "$SHEET_WIDTH" = 520 ] && [ "$SHEET_HEIGHT" = 380 ] || fail "the re-key sheet is ${SHEET_WIDTH}x$SHEET_HEIGHT"
  step "rotating the passphrase"
  type_into 260 129 "$new_passphrase"
  type_into 260 173 "$rotated"
  type_into 260 217 "$rotated"
  "$probe" picture "$sheet" "$artifacts/rekey-e2e.png" || true
  press_primary || fail "no update button"
  local plan_id
  plan_id="$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["id"])' "$config/plans.json")"
  rotated_in_store() {
    [ "$(secret-tool lookup service com.zantheron.vaelbackup.secrets account "vault-passphrase:$plan_id")" = "$rotated" ]
  }
  wait_for 60 rotated_in_store || fail "the rotated passphrase was not stored"
  wait_for 10 sheet_gone_rekey || fail "the re-key sheet stayed open"
  step "auditing the vault deep with the stored passphrase"
  "$cli" verify "Adopted Vault" --deep || fail "vaelbackup verify --deep failed after the rotation"
}
sheet_gone_rekey() { ! xdotool search --onlyvisible --name '^Rotate / Recover Vault Passphrase$' >/dev/null; }

step "opening the re-key sheet from the Backup Plans tab"
timeout 30 "$app" 'vaelbackup://tab/plans' || fail "the tab launch did not hand over"
# The adopted plan is the selected one. Its detail pane ends with the row of Recovery Key, Rotate /
# Recover Passphrase, the recovery kit and Remove Plan, whose label alone wears the danger colour;
# at the window's first size Rotate / Recover is the row's second button, 570 points into the tab.
content_x=225
located_remove() {
  remove_y="$("$probe" rows "$window" $((content_x + 320)) $((button_y + 40)) $((WIDTH - content_x - 320)) \
    $((HEIGHT - button_y - 140)) danger | tail -n1)"
  [ -n "$remove_y" ]
}
wait_for 20 located_remove || fail "no Remove Plan button in the Backup Plans tab"
"$probe" picture "$window" "$artifacts/plans-e2e.png" || true
xdotool mousemove --window "$window" $((content_x + 570)) "$remove_y" click 1
rekey_leg

step "passed; pictures in $artifacts"
