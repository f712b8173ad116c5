#!/usr/bin/env bash
# The desktop program end to end, as a user meets it: VaelBackup on a virtual X display with a
# window manager (openbox) and a tray host (trayer), a private session bus with its own secret
# store, and a temporary home holding one encrypted plan. xdotool presses "Back Up Now", Pause and
# Resume; once the run has ended, the key copied from the recovery-key dialog (read back with
# xclip) is the one in the secret store, `vaelbackup snapshots` lists the new snapshot, the window stays out of the
# taskbar as the settings ask, and a second launch brings the hidden window back and exits. Then a
# click on the tray icon opens the popup, whose "Back Up All" makes a second snapshot. The header
# keeps clear of the window's own buttons as measured, and of the screen's edge by 16 in full
# screen. Last, Quit in the tray icon's menu ends the program: idle at once; during a run (held in
# its pre-run command) through the quit question, whose "Safely Stop & Quit" records the run as
# cancelled; and with the question open when the run ends by itself, which closes it. Each time the
# program ends with status 0 and leaves the vault unlocked.
# Pictures of the studio (also in full screen), the paused banner, the dialog, the popup and the
# quit question go to ARTIFACTS.
#   desktop-end-to-end.sh VAELBACKUP_APP VAELBACKUP_CLI DESKTOP_PROBE ARTIFACTS
# Exits 77 (skipped) when a tool is missing, unless VAEL_REQUIRE_SERVICES=1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="${1:?VaelBackup}" cli="${2:?vaelbackup}" probe="${3:?desktop-probe}" artifacts="${4:?artifacts folder}"
e2e_label="desktop"
source "$here/desktop-e2e-common.sh"
e2e_enter_session "Xvfb openbox trayer xdotool xclip xprop dbus-run-session gnome-keyring-daemon secret-tool" "$@"

home="$(mktemp -d "${TMPDIR:-/tmp}/vael-e2e-XXXXXX")"
e2e_use_home "$home"
e2e_clean_up_on_exit "$home"
mkdir -p "$artifacts"
e2e_start_keyring

# One encrypted plan over 16 MiB that does not compress, held to 1 MB/s so that the run lasts
# long enough to be paused; its passphrase in the secret store. The settings keep the program out
# of the taskbar.
step "writing the plan"
source="$home/source" vault="$home/vault" config="$XDG_DATA_HOME/VaelBackup"
mkdir -p "$source/docs" "$config"
head -c $((16 * 1024 * 1024)) /dev/urandom >"$source/docs/archive.bin"
echo "notes" >"$source/notes.txt"
plan_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
cat >"$config/plans.json" <<JSON
[
  {
    "id": "$plan_id",
    "name": "Desktop E2E",
    "sourcePaths": ["$source"],
    "encryptionEnabled": true,
    "maxBandwidthMBps": 1,
    "destination": $(e2e_local_folder "$vault")
  }
]
JSON
cat >"$config/settings.json" <<JSON
{ "hideDockIcon": true, "minimumFreeSpaceGB": 0 }
JSON
head -c 18 /dev/urandom | base64 | tr -d '\n' >"$home/passphrase"
e2e_store_passphrase "$plan_id" <"$home/passphrase"

step "starting openbox and trayer"
e2e_start_openbox "$home/openbox.log"
trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$home/trayer.log" 2>&1 &
pids+=($!)
wait_for 20 "$probe" tray || fail "no tray host"

step "starting VaelBackup"
e2e_start_app "$home/app.log"
e2e_wait_for_studio_window
skips_taskbar() { xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR; }
wait_for 30 skips_taskbar || fail "the studio window is in the taskbar although the settings hide it"

# The window's header: its trailing primary button is "Back Up Now".
located() { read -r button_x button_y < <("$probe" primary "$window"); }
wait_for 20 located || fail "no primary button in the studio window"
eval "$(xdotool getwindowgeometry --shell "$window")"
"$probe" picture "$window" "$artifacts/studio.png"

# The title bar measures itself: the header's content (the brand) starts the gap of 14 after the
# trailing edge of the window's own buttons, not at a fixed 93; in full screen the buttons go and
# the content starts at the inset of 16; back from full screen, at the buttons again. The brand
# mark's soft edge and its own margin put its first bright pixel a few pixels later: up to 10
# pixels of slack, while a fixed 93 would put it 32 after the buttons.
step "checking the title bar"
content_at() { "$probe" content "$window" "$1"; }
clear_of_buttons() {
  local end x
  end="$("$probe" lights "$window")" && x="$(content_at "$end")" && [ "$x" -ge $((end + 14)) ] &&
    [ "$x" -le $((end + 24)) ]
}
lights_end="$("$probe" lights "$window")" || fail "no window buttons in the header"
wait_for 30 clear_of_buttons || fail "the header's content starts at $(content_at "$lights_end" || true), not 14 after the window buttons (which end at $lights_end)"
"$probe" fullscreen "$window" on || fail "could not ask for full screen"
in_full_screen() {
  ! "$probe" lights "$window" >/dev/null || return 1
  local x
  x="$(content_at 0)" && [ "$x" -ge 16 ] && [ "$x" -le 26 ]
}
wait_for 30 in_full_screen || fail "in full screen the header does not start at the inset of 16 (content at $(content_at 0 || true))"
"$probe" picture "$window" "$artifacts/studio-full-screen.png"
"$probe" fullscreen "$window" off || fail "could not leave full screen"
wait_for 30 clear_of_buttons || fail "out of full screen the header does not keep clear of the window buttons again"
# The run below finds its buttons where they were before.
wait_for 30 located || fail "no primary button in the studio window after full screen"
eval "$(xdotool getwindowgeometry --shell "$window")"

step "pressing Back Up Now"
xdotool mousemove --window "$window" "$button_x" "$button_y" click 1
wait_for 30 test -e "$vault/lock.json" || fail "no run started"

# The banner sits under the header, whose middle is the button's; its Pause/Resume button is the
# second from the trailing edge.
header_bottom=$((button_y + 27))
banner_row=$((header_bottom + 10 + 14))
pause_x=$((WIDTH - 100))
warning_in_banner() { "$probe" count "$window" 225 "$header_bottom" 60 40 warning; }
paused() { [ "$(warning_in_banner)" -gt 10 ]; }
running() { [ "$(warning_in_banner)" -le 10 ]; }
step "pressing Pause"
xdotool mousemove --window "$window" "$pause_x" "$banner_row" click 1
wait_for 30 paused || fail "the banner does not show the run paused"
"$probe" picture "$window" "$artifacts/banner-paused.png" 225 "$header_bottom" $((WIDTH - 225)) 90
[ -e "$vault/lock.json" ] || fail "the paused run ended"

step "pressing Resume"
xdotool mousemove --window "$window" "$pause_x" "$banner_row" click 1
wait_for 30 running || fail "the banner still shows the run paused"

# The first run made the vault: the dialog with its recovery key opens once the run has stored
# the vault's first snapshot, not over a run that may still fail.
dialog="$(timeout 120 xdotool search --sync --onlyvisible --name '256-Bit Vault Recovery Key' | head -n1)" ||
  fail "no recovery-key dialog after the first stored run"
dialog_picture() { "$probe" picture "$dialog" "$artifacts/recovery-key.png"; }
wait_for 30 dialog_picture || fail "no picture of the recovery-key dialog"

step "copying the recovery key"
eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/DIALOG_/')"
xdotool mousemove --window "$dialog" 70 $((DIALOG_HEIGHT - 38)) click 1
copied() { xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx 'x-kde-passwordManagerHint'; }
wait_for 30 copied || fail "the key was not copied as a secret"
copied_key="$(xclip -o -selection clipboard)"
stored_key="$(secret-tool lookup service com.zantheron.vaelbackup.secrets account "recovery-key:$plan_id")"
[ -n "$stored_key" ] || fail "no recovery key in the secret store"
[ "$copied_key" = "$stored_key" ] || fail "the copied key is not the stored one"
xclip -o -selection clipboard -t TARGETS | grep -qx 'org.nspasteboard.ConcealedType' || fail "the copy is not marked concealed"
xdotool mousemove --window "$dialog" $((DIALOG_WIDTH - 60)) $((DIALOG_HEIGHT - 38)) click 1
dialog_gone() { ! xdotool search --onlyvisible --name '256-Bit Vault Recovery Key' >/dev/null; }
wait_for 30 dialog_gone || fail "the dialog did not close on I Saved It"

step "listing the snapshot"
vault_free() { ! test -e "$vault/lock.json"; }
wait_for 30 vault_free || fail "the run did not let go of the vault"
snapshots="$("$cli" snapshots "Desktop E2E" --json)"
count="$(printf '%s' "$snapshots" | /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')"
[ "$count" = 1 ] || fail "vaelbackup snapshots lists $count snapshots: $snapshots"

step "launching a second time"
# Closed with the window's own close button, at the leading end of its header: the window hides
# (the tray item brings it back), the program stays.
xdotool mousemove --window "$window" 18 "$button_y" click 1
window_hidden() { ! studio_window >/dev/null; }
wait_for 30 window_hidden || fail "closing did not hide the window"
timeout 30 "$app" || fail "the second launch did not hand over and exit"
kill -0 "$app_pid" 2>/dev/null || fail "the first instance ended"
wait_for 20 found_window || fail "the second launch did not bring the window back"
wait_for 30 skips_taskbar || fail "the shown-again window is in the taskbar"

step "clicking the tray icon"
found_popover() { popover="$(app_window_sized 300 400 150 1000)"; }
wait_for 20 found_tray_icon || fail "no tray icon in the tray host"
! found_popover || fail "a popup is open before the tray icon was clicked"
xdotool mousemove --window "$tray_icon" 8 8 click 1
wait_for 30 found_popover || fail "a click on the tray icon opened no popup"
eval "$(xdotool getwindowgeometry --shell "$popover" | sed 's/^/POPOVER_/')"
# "Back Up All" is the bright pill of the popup's lower half.
located_back_up_all() {
  read -r all_x all_y < <("$probe" primary "$popover" 0 $((POPOVER_HEIGHT / 2)) "$POPOVER_WIDTH" $((POPOVER_HEIGHT / 2)))
}
wait_for 30 located_back_up_all || fail "no Back Up All button in the popup"
"$probe" picture "$popover" "$artifacts/popover-tray.png"

step "pressing Back Up All in the popup"
xdotool mousemove --window "$popover" "$all_x" "$all_y" click 1
# The run's end, as the program records it in its history, then the snapshot in the vault.
two_runs_succeeded() {
  [ "$(grep -o '"status" *: *"succeeded"' "$config/history.json" 2>/dev/null | wc -l)" -ge 2 ]
}
wait_for 120 two_runs_succeeded || fail "Back Up All in the popup made no successful run"
snapshots="$("$cli" snapshots "Desktop E2E" --json)"
count="$(printf '%s' "$snapshots" | /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')"
[ "$count" = 2 ] || fail "after Back Up All, vaelbackup snapshots lists $count snapshots: $snapshots"

# Waits for the program to end, which must be with status 0 and with the vault's lock let go.
app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
expect_clean_exit() {
  local status=0
  wait_for 60 app_gone || fail "$1: the program did not end"
  wait "$app_pid" || status=$?
  [ "$status" = 0 ] || fail "$1: the program ended with status $status"
  vault_free || fail "$1: the vault's lock outlived the program"
}
runs_recorded() { { grep -o "\"status\" *: *\"$1\"" "$config/history.json" 2>/dev/null || true; } | wc -l; }

step "quitting from the tray icon's menu"
xdotool key Escape
popover_gone() { ! found_popover; }
wait_for 30 popover_gone || fail "Escape left the popup open"
quit_from_tray_menu
expect_clean_exit "Quit in the tray menu"

# From here each run waits in its pre-run command until RELEASE exists, so a quit finds it running.
release="$home/release"
cat >"$config/plans.json" <<JSON
[
  {
    "id": "$plan_id",
    "name": "Desktop E2E",
    "sourcePaths": ["$source"],
    "encryptionEnabled": true,
    "preBackupHookCommand": "while [ ! -e '$release' ]; do sleep 0.1; done",
    "destination": $(e2e_local_folder "$vault")
  }
]
JSON
tile="$XDG_DATA_HOME/Zantheron/SuiteTelemetry/LiveTiles/vaelbackup.json"
run_is_active() { grep -q '"priority":85' "$tile" 2>/dev/null; }
# Starts the program, presses Back Up Now and quits from the tray menu while the run waits; the
# quit question's window in `question`.
quit_during_run() {
  e2e_start_app "$home/app-$1.log"
  e2e_wait_for_studio_window
  wait_for 30 located || fail "no primary button in the studio window"
  xdotool mousemove --window "$window" "$button_x" "$button_y" click 1
  wait_for 30 run_is_active || fail "Back Up Now started no run"
  quit_from_tray_menu
  found_question() { question="$(e2e_other_window 300 100)"; }
  wait_for 30 found_question || fail "no quit question while a run is under way"
}

step "quitting from the tray menu during a run: Safely Stop & Quit"
cancelled_before="$(runs_recorded cancelled)"
quit_during_run stop
"$probe" picture "$question" "$artifacts/quit-question.png"
eval "$(xdotool getwindowgeometry --shell "$question" | sed 's/^/QUESTION_/')"
# Its answers side by side along the bottom: Keep Running in the Tray, Safely Stop & Quit, Cancel.
answers() { "$probe" buttons "$question" 0 $((QUESTION_HEIGHT - 70)) "$QUESTION_WIDTH" 70; }
read_answers() { mapfile -t answer_at < <(answers) && [ "${#answer_at[@]}" = 3 ]; }
wait_for 30 read_answers || fail "the quit question does not show three answers"
read -r stop_x stop_y <<<"${answer_at[1]}"
xdotool mousemove --window "$question" "$stop_x" "$stop_y" click 1
expect_clean_exit "Safely Stop & Quit"
[ "$(runs_recorded cancelled)" -gt "$cancelled_before" ] || fail "the stopped run was not recorded as cancelled"

step "the quit question goes when the run it asks about ends"
succeeded_before="$(runs_recorded succeeded)"
quit_during_run ends
touch "$release"
expect_clean_exit "a run ending under the quit question"
[ "$(runs_recorded succeeded)" -gt "$succeeded_before" ] || fail "the run that ended was not recorded as succeeded"
step "passed; pictures in $artifacts"
