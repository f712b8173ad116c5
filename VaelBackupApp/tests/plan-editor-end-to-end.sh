#!/usr/bin/env bash
# The plan editor end to end, as a user meets it: VaelBackup on a virtual X display with a window
# manager (openbox), a private session bus with its own secret store, and an empty temporary home.
# xdotool presses the header's "New Plan", types a name, adds a source folder and picks the
# destination folder through the file panels, types a passphrase twice and presses "Save Plan". Then
# plans.json holds the plan with those values, the secret store holds its passphrase, and
# `vaelbackup run` of the plan makes a snapshot that `vaelbackup snapshots` lists. Last, a folder
# handed to the running program opens the editor on a new plan, and Quit in the tray icon's menu
# (trayer hosts it) asks before dropping it: Return keeps editing, "Discard & Quit" ends the
# program with status 0 and the new plan unsaved.
#   plan-editor-end-to-end.sh VAELBACKUP_APP VAELBACKUP_CLI DESKTOP_PROBE ARTIFACTS
# Exits 77 (skipped) when a tool is missing, unless VAEL_REQUIRE_SERVICES=1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="${1:?VaelBackup}" cli="${2:?vaelbackup}" probe="${3:?desktop-probe}" artifacts="${4:?artifacts folder}"

e2e_label="plan editor"
source "$here/desktop-e2e-common.sh"
e2e_enter_session "Xvfb openbox trayer xdotool xprop dbus-run-session gnome-keyring-daemon secret-tool" "$@"

home="$(mktemp -d "${TMPDIR:-/tmp}/vael-editor-e2e-XXXXXX")"
e2e_use_home "$home"
e2e_clean_up_on_exit "$home"
mkdir -p "$artifacts"
e2e_start_keyring

# What the user backs up, and the empty folder that becomes the vault.
source="$home/Documents" vault="$home/Backups" config="$XDG_DATA_HOME/VaelBackup"
mkdir -p "$source/letters" "$vault"
echo "dear reader" >"$source/letters/one.txt"
head -c 200000 /dev/urandom >"$source/photo.bin"
plan_name="Editor E2E" passphrase="plain words $RANDOM"

step "starting openbox"
e2e_start_openbox "$home/openbox.log"

trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$home/trayer.log" 2>&1 &
pids+=($!)
wait_for 20 "$probe" tray || fail "no tray host"

step "starting VaelBackup"
e2e_start_app "$home/app.log"
e2e_wait_for_studio_window
located() { read -r button_x button_y < <("$probe" primary "$window"); }
wait_for 20 located || fail "no Back Up Now button in the studio window"
eval "$(xdotool getwindowgeometry --shell "$window")"

# "New Plan" stands just before "Back Up Now", the header's bright pill: press a little before
# where the pill begins.
read -r pill_x _ pill_width _ < <("$probe" pills "$window" 0 0 "$WIDTH" 64 | tail -n1) ||
  fail "no Back Up Now pill in the header"
pill_left=$((pill_x - pill_width / 2))
[ "$pill_left" -gt 60 ] && [ "$pill_left" -lt "$button_x" ] || fail "could not find where Back Up Now begins ($pill_left)"

step "pressing New Plan"
xdotool mousemove --window "$window" $((pill_left - 30)) "$button_y" click 1
sheet="$(timeout 20 xdotool search --sync --onlyvisible --name '^Configure Backup Plan$' | head -n1)" ||
  fail "New Plan opened no plan editor"
xdotool windowactivate --sync "$sheet" 2>/dev/null || true
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
active_is_not() { ! active_is "$1"; }
wait_for 10 active_is "$sheet" || fail "the plan editor did not take the focus"

# The editor opens with the name field focused, and Tab walks its controls in the order they
# stand: the keyboard does everything before the first file panel opens.
step "typing the name and the passphrase"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 15 "$plan_name"
# Add Folder…, the two modes, the type, the path, Browse…, the offsite group's two header
# buttons, the encryption switch, the passphrase, then its confirmation.
xdotool key Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab
xdotool type --delay 15 "$passphrase"
xdotool key Tab
xdotool type --delay 15 "$passphrase"

# A file panel opens over the editor; the path typed in its name field is the choice.
choose_in_panel() {
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 15 "$1"
  xdotool key Return
  if ! wait_for 5 active_is "$sheet"; then
    xdotool key Return  # the first one took the completion
    wait_for 15 active_is "$sheet" || fail "the file panel did not close on $1"
  fi
}

step "choosing the destination folder"
xdotool key shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab space  # back to Browse…
wait_for 20 active_is_not "$sheet" || fail "Browse… opened no folder panel"
choose_in_panel "$vault"

step "adding the source folder"
# "Add Folder…", by its place at the top right of the first card.
eval "$(xdotool getwindowgeometry --shell "$sheet" | sed 's/^/SHEET_/')"
# The cards scroll back to the top first, by the wheel over their scroll bar (the keyboard may
# have scrolled them down to the passphrase). A click the sheet gets while it is still taking the
# focus back from the panel is lost, so it is given again while no panel has opened.
press_add_folder() {
  xdotool mousemove --window "$sheet" $((SHEET_WIDTH - 6)) 300 click --repeat 6 4  # over the scroll bar
  xdotool mousemove --window "$sheet" $((SHEET_WIDTH - 103)) 176 click 1
  wait_for 5 active_is_not "$sheet"
}
wait_for 20 active_is "$sheet" || fail "the plan editor did not take the focus back"
press_add_folder || press_add_folder || press_add_folder || fail "Add Folder… opened no panel"
choose_in_panel "$source"

step "pressing Save Plan"
located_save() { read -r save_x save_y < <("$probe" primary "$sheet" 0 $((SHEET_HEIGHT - 70)) "$SHEET_WIDTH" 70); }
wait_for 10 located_save || fail "no Save Plan button in the editor"
sheet_gone() { ! xdotool search --onlyvisible --name '^Configure Backup Plan$' >/dev/null; }
# As with "Add Folder…", a click the sheet gets while it takes the focus back from the panel is
# lost: it is given again while the editor is still open (never once it has closed).
press_save() {
  sheet_gone && return 0
  xdotool mousemove --window "$sheet" "$save_x" "$save_y" click 1 || true
  wait_for 8 sheet_gone
}
press_save || press_save || press_save || fail "the editor stayed open after Save Plan"

step "checking plans.json and the secret store"
saved() { grep -q "\"$plan_name\"" "$config/plans.json" 2>/dev/null; }
wait_for 10 saved || fail "plans.json does not hold the plan"
plan_id="$(/usr/bin/python3 - "$config/plans.json" "$plan_name" "$source" "$vault" <<'PY'
import json, sys
path, name, source, vault = sys.argv[1:]
plans = [p for p in json.load(open(path)) if p["name"] == name]
assert len(plans) == 1, plans
plan = plans[0]
checks = {
    "sources": plan["sourcePaths"] == [source],
    "destination kind": plan["destination"]["kind"] == "localFolder",
    "destination path": plan["destination"]["localPath"] == vault,
    "mode": plan["backupMode"] == "encryptedVault",
    "encryption": plan["encryptionEnabled"] is True,
    "enabled": plan["isEnabled"] is True,
}
failed = [k for k, ok in checks.items() if not ok]
if failed:
    sys.exit("plan differs in %s: %s" % (", ".join(failed), json.dumps(plan, indent=1)))
print(plan["id"])
PY
)" || fail "the saved plan is not what was typed"
stored_passphrase() {
  [ "$(secret-tool lookup service com.zantheron.vaelbackup.secrets account "vault-passphrase:$plan_id")" = "$passphrase" ]
}
wait_for 10 stored_passphrase ||
  fail "the secret store holds \"$(secret-tool lookup service com.zantheron.vaelbackup.secrets account "vault-passphrase:$plan_id")\", not the typed passphrase"

step "running the plan from the command line"
"$cli" run "$plan_name" >"$home/run.log" 2>&1 || { cat "$home/run.log" >&2; fail "vaelbackup run failed"; }
snapshots="$("$cli" snapshots "$plan_name" --json)"
count="$(printf '%s' "$snapshots" | /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')"
[ "$count" = 1 ] || fail "vaelbackup snapshots lists $count snapshots: $snapshots"

step "quitting from the tray with a new plan in the editor"
photos="$home/Photos"
mkdir -p "$photos"
timeout 30 "$app" "$photos" || fail "the second launch did not hand the folder over"
sheet="$(timeout 20 xdotool search --sync --onlyvisible --name '^Configure Backup Plan$' | head -n1)" ||
  fail "the folder opened no plan editor"
# The question: a window of the program besides the studio and the editor, larger than the tray icon.
found_question() {
  local id
  question=""
  for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    [ "$id" = "$window" ] || [ "$id" = "$sheet" ] && continue
    SHOWN_WIDTH=0 SHOWN_HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed 's/^/SHOWN_/')"
    if [ "$SHOWN_WIDTH" -ge 200 ] && [ "$SHOWN_HEIGHT" -ge 100 ]; then question="$id"; return 0; fi
  done
  return 1
}
question_gone() { ! found_question; }
alive() { kill -0 "$app_pid" 2>/dev/null; }
quit_from_tray_menu
wait_for 30 found_question || fail "Quit dropped the new plan without a question"
"$probe" picture "$question" "$artifacts/unsaved-plan-question.png"
# Return keeps the plan in the editor and the program running.
xdotool windowactivate --sync "$question" 2>/dev/null || true
xdotool key Return
wait_for 30 question_gone || fail "Return left the question open"
alive || fail "Keep Editing ended the program"
xdotool search --onlyvisible --name '^Configure Backup Plan$' >/dev/null || fail "Keep Editing closed the editor"
quit_from_tray_menu
wait_for 30 found_question || fail "the second Quit asked nothing"
eval "$(xdotool getwindowgeometry --shell "$question" | sed 's/^/QUESTION_/')"
# The answers side by side along the bottom as the question lists them: "Discard & Quit" on the
# left, "Keep Editing" on the right.
xdotool mousemove --window "$question" $((QUESTION_WIDTH / 4)) $((QUESTION_HEIGHT - 25)) click 1
gone() { ! alive; }
wait_for 60 gone || fail "Discard & Quit did not end the program"
status=0
wait "$app_pid" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
! grep -q "$photos" "$config/plans.json" || fail "the discarded plan was saved"
step "passed"
