#!/usr/bin/env bash
# The vault passphrase asked for by every way a user starts a run, on the real program: VaelBackup
# on a virtual X display with a window manager (openbox) and a tray host (trayer), a private
# session bus and secret store, and one encrypted plan whose vault exists but whose passphrase the
# secret store has lost (a keyring reset, a new computer). Before each way in, the passphrase is
# taken out of the secret store; the program must open "Vault Passphrase Required", take the
# passphrase typed there with Enter, stay alive and record a successful run:
#  1. the first launch given a "vaelbackup://run" URL;
#  2. a second launch given the URL, handed over to the running program;
#  3. the same hand-over from a launch that writes its request only after the program took its
#     connection and hangs up while the question is open;
#  4. the suite's run command for the plan, through its mailbox and the session bus;
#  5. the window's "Back Up Now";
#  6. the tray popup's "Back Up All".
# Last, Quit in the tray icon's menu ends the program with status 0.
#   passphrase-end-to-end.sh VAELBACKUP_APP VAELBACKUP_CLI DESKTOP_PROBE
# Exits 77 (skipped) when a tool is missing, unless VAEL_REQUIRE_SERVICES=1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="${1:?VaelBackup}" cli="${2:?vaelbackup}" probe="${3:?desktop-probe}"
e2e_label="passphrase"
source "$here/desktop-e2e-common.sh"
e2e_enter_session "Xvfb openbox trayer xdotool xprop dbus-run-session gnome-keyring-daemon secret-tool gdbus python3" "$@"

home="$(mktemp -d "${TMPDIR:-/tmp}/vael-e2e-XXXXXX")"
e2e_use_home "$home"
e2e_clean_up_on_exit "$home"
e2e_start_keyring
e2e_on_failure() { tail -n 40 "$home"/app-*.log >&2 2>/dev/null || true; }

step "writing the plan and making its vault"
config="$XDG_DATA_HOME/VaelBackup"
mkdir -p "$home/source" "$config"
echo "notes" >"$home/source/notes.txt"
plan_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
cat >"$config/plans.json" <<JSON
[
  {
    "id": "$plan_id",
    "name": "My Files",
    "sourcePaths": ["$home/source"],
    "encryptionEnabled": true,
    "destination": $(e2e_local_folder "$home/vault")
  }
]
JSON
passphrase="correct horse battery"
printf '%s' "$passphrase" | e2e_store_passphrase "$plan_id"
# The vault exists before the program runs, so no recovery-key dialog opens over the window.
"$cli" run "My Files" >/dev/null
forget_passphrase() {
  secret-tool clear service com.zantheron.vaelbackup.secrets account "vault-passphrase:$plan_id"
  ! secret-tool lookup service com.zantheron.vaelbackup.secrets account "vault-passphrase:$plan_id" >/dev/null ||
    fail "the passphrase is still in the secret store"
}

step "starting openbox and trayer"
e2e_start_openbox "$home/openbox.log"
trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$home/trayer.log" 2>&1 &
pids+=($!)
wait_for 20 "$probe" tray || fail "no tray host"

succeeded() { { grep -o '"status" *: *"succeeded"' "$config/history.json" 2>/dev/null || true; } | wc -l; }
alive() { kill -0 "$app_pid" 2>/dev/null; }
found_prompt() { prompt="$(xdotool search --onlyvisible --name '^Vault Passphrase Required$' 2>/dev/null | head -n1)" && [ -n "$prompt" ]; }
prompt_gone() { ! found_prompt; }
# Answers the question that WAY opened: the passphrase typed, then Enter; the run must end as a
# success with the program alive.
answer_prompt() {
  local way="$1" before="$2"
  wait_for 60 found_prompt || fail "$way: no passphrase question"
  xdotool windowactivate --sync "$prompt" 2>/dev/null || xdotool windowfocus --sync "$prompt"
  xdotool type --delay 10 "$passphrase"
  xdotool key Return
  wait_for 30 prompt_gone || fail "$way: the question stayed open"
  ran() { alive && [ "$(succeeded)" -gt "$before" ]; }
  wait_for 120 ran || { alive || fail "$way: the program ended"; fail "$way: no successful run"; }
  alive || fail "$way: the program ended after the run"
  secret-tool lookup service com.zantheron.vaelbackup.secrets account "vault-passphrase:$plan_id" >/dev/null ||
    fail "$way: the typed passphrase was not kept"
}

step "1. the first launch with a run URL"
forget_passphrase
before="$(succeeded)"
e2e_start_app "$home/app-1.log" 'vaelbackup://run?plan=My%20Files'
answer_prompt "first launch" "$before"
e2e_wait_for_studio_window

step "2. a second launch with the URL"
forget_passphrase
before="$(succeeded)"
timeout 30 "$app" 'vaelbackup://run?plan=My%20Files' || fail "the second launch did not hand over and exit"
answer_prompt "second launch" "$before"

step "3. a hand-over that arrives late and hangs up during the question"
forget_passphrase
before="$(succeeded)"
python3 - "$(ls "$XDG_RUNTIME_DIR"/vael-*.sock)" 'vaelbackup://run?plan=My%20Files' <<'PY' &
import base64, socket, subprocess, sys, time
launch = socket.socket(socket.AF_UNIX)
launch.connect(sys.argv[1])
time.sleep(0.5)  # the program has taken the connection by now; the request comes as more to read
launch.sendall(b"open " + base64.b64encode(sys.argv[2].encode()) + b"\n")
# Hangs up once the question is open.
while subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vault Passphrase Required$"],
                     capture_output=True).returncode != 0:
    time.sleep(0.1)
launch.close()
PY
pids+=($!)
answer_prompt "late hand-over" "$before"

step "4. the suite's run command"
forget_passphrase
before="$(succeeded)"
commands="$XDG_DATA_HOME/Zantheron/SuiteTelemetry/Commands"
mkdir -p "$commands"
cat >"$commands/vaelbackup-cmd.json" <<JSON
{"id": "$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)", "timestamp": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
 "sourceApp": "VaelHub", "targetApp": "VaelBackup", "kind": "backupRunPlan", "payload": "My Files"}
JSON
gdbus emit --session --object-path /com/zantheron/suite --signal com.zantheron.suite.Notifications.Posted \
  com.zantheron.suite.command.vaelbackup "" false >/dev/null
answer_prompt "suite command" "$before"

step "5. Back Up Now in the window"
forget_passphrase
before="$(succeeded)"
e2e_wait_for_studio_window
located() { read -r button_x button_y < <("$probe" primary "$window"); }
wait_for 20 located || fail "no primary button in the studio window"
xdotool mousemove --window "$window" "$button_x" "$button_y" click 1
answer_prompt "Back Up Now" "$before"

step "6. Back Up All in the tray popup"
forget_passphrase
before="$(succeeded)"
found_popover() { popover="$(app_window_sized 300 400 150 1000)"; }
wait_for 20 found_tray_icon || fail "no tray icon in the tray host"
xdotool mousemove --window "$tray_icon" 8 8 click 1
wait_for 30 found_popover || fail "a click on the tray icon opened no popup"
eval "$(xdotool getwindowgeometry --shell "$popover" | sed 's/^/POPOVER_/')"
located_back_up_all() {
  read -r all_x all_y < <("$probe" primary "$popover" 0 $((POPOVER_HEIGHT / 2)) "$POPOVER_WIDTH" $((POPOVER_HEIGHT / 2)))
}
wait_for 30 located_back_up_all || fail "no Back Up All button in the popup"
xdotool mousemove --window "$popover" "$all_x" "$all_y" click 1
answer_prompt "Back Up All" "$before"

snapshots="$("$cli" snapshots "My Files" --json)"
count="$(printf '%s' "$snapshots" | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')"
[ "$count" = 7 ] || fail "vaelbackup snapshots lists $count snapshots, not 7: $snapshots"

step "quitting from the tray icon's menu"
popover_gone() { ! found_popover; }
if found_popover; then
  xdotool key Escape
  wait_for 30 popover_gone || fail "Escape left the popup open"
fi
quit_from_tray_menu
gone() { ! alive; }
wait_for 60 gone || fail "Quit in the tray menu did not end the program"
status=0
wait "$app_pid" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
step "passed"
