#!/usr/bin/env bash
# A new vault's recovery key is never lost from view, on the real program: VaelBackup on a virtual
# X display with a window manager (openbox), a private session bus and its own secret store. A
# first run, slowed to 1 MB/s, makes the plan's vault and is ended by SIGTERM before it stores
# anything; the program ends with status 0 and the key stays marked as not yet shown. Then
# `vaelbackup run` says so; the next launch's plan page says a key is waiting, its Recovery Key
# button asks for the plan's passphrase and then shows the key the secret store holds, and "I Saved
# It" clears the mark, after which neither program mentions it again. A picture of the plan page goes to ARTIFACTS.
#   recovery-key-end-to-end.sh VAELBACKUP_APP VAELBACKUP_CLI DESKTOP_PROBE ARTIFACTS
# Exits 77 (skipped) when a tool is missing, unless VAEL_REQUIRE_SERVICES=1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="${1:?VaelBackup}" cli="${2:?vaelbackup}" probe="${3:?desktop-probe}" artifacts="${4:?artifacts folder}"
e2e_label="recovery key"
source "$here/desktop-e2e-common.sh"
e2e_enter_session "Xvfb openbox xdotool xclip xprop dbus-run-session gnome-keyring-daemon secret-tool" "$@"

home="$(mktemp -d "${TMPDIR:-/tmp}/vael-e2e-XXXXXX")"
e2e_use_home "$home"
e2e_clean_up_on_exit "$home"
mkdir -p "$artifacts"
e2e_start_keyring
e2e_on_failure() {
  [ -n "${window:-}" ] && "$probe" picture "$window" "$artifacts/recovery-key-failure.png" 2>/dev/null || true
  tail -n 40 "$home"/app-*.log >&2 2>/dev/null || true
}

step "writing the plan"
config="$XDG_DATA_HOME/VaelBackup" vault="$home/vault"
mkdir -p "$home/source" "$config"
head -c $((12 * 1024 * 1024)) /dev/urandom >"$home/source/archive.bin"
plan_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
cat >"$config/plans.json" <<JSON
[
  {
    "id": "$plan_id",
    "name": "Big",
    "sourcePaths": ["$home/source"],
    "encryptionEnabled": true,
    "schedule": "manual",
    "maxBandwidthMBps": 1,
    "destination": $(e2e_local_folder "$vault")
  }
]
JSON
cat >"$config/settings.json" <<JSON
{ "showNotifications": false, "minimumFreeSpaceGB": 0 }
JSON
printf '%s' "correct horse battery" | e2e_store_passphrase "$plan_id"
mark="$config/unseen-recovery-keys/$plan_id"
stored_key() { secret-tool lookup service com.zantheron.vaelbackup.secrets account "recovery-key:$plan_id"; }

step "starting openbox"
e2e_start_openbox "$home/openbox.log"

step "SIGTERM during the run that makes the vault"
e2e_start_app "$home/app-1.log" 'vaelbackup://run?plan=Big'
vault_made() { [ -e "$vault/config.json" ] && [ -e "$mark" ]; }
wait_for 60 vault_made || fail "the first run made no vault, or left no mark of its new key"
kill -TERM "$app_pid"
app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 60 app_gone || fail "SIGTERM did not end the program"
status=0
wait "$app_pid" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
grep -q '"status" *: *"cancelled"' "$config/history.json" || fail "the stopped run was not recorded as cancelled"
[ -e "$mark" ] || fail "the key of the stopped run's vault is no longer marked as not yet shown"
[ -n "$(stored_key)" ] || fail "no recovery key in the secret store"

step "the command line says the key was never shown"
"$cli" run Big --dry-run >"$home/cli.out" 2>"$home/cli.err" || fail "vaelbackup run --dry-run failed"
grep -q 'has never been shown' "$home/cli.err" || fail "vaelbackup run says nothing of the key: $(cat "$home/cli.err")"

step "the next launch's plan page says a key is waiting"
e2e_start_app "$home/app-2.log"
e2e_wait_for_studio_window
located() { read -r button_x button_y < <("$probe" primary "$window"); }
wait_for 20 located || fail "no primary button in the studio window"
header_bottom=$((button_y + 27))
# The sidebar's second row; the only plan is the one shown.
xdotool mousemove --window "$window" 112 $((header_bottom + 70)) click 1
# Places on the plan page, from the middle of its card's Back Up Now (the rightmost bright pill right
# of the plan list), which lies below the progress banner's place.
eval "$(xdotool getwindowgeometry --shell "$window")"
plan_card() { read -r card_x card_y < <("$probe" primary "$window" 556 "$header_bottom" $((WIDTH - 556)) 300); }
wait_for 30 plan_card || fail "the plan page shows no Back Up Now"
# The line that says so is drawn in the warning colour, under the retention figures.
waiting_line() { "$probe" count "$window" 571 $((card_y + 387)) 600 24 warning; }
says_waiting() { [ "$(waiting_line)" -gt 50 ]; }
wait_for 20 says_waiting || { "$probe" picture "$window" "$artifacts/recovery-key-waiting-failed.png"; fail "the plan page does not say a key is waiting"; }
"$probe" picture "$window" "$artifacts/recovery-key-waiting.png"

step "Recovery Key asks for the passphrase, shows the key, I Saved It clears the mark"
xdotool mousemove --window "$window" 633 $((card_y + 440)) click 1
found_prompt() { prompt="$(xdotool search --onlyvisible --name '^Passphrase Required$' 2>/dev/null | head -n1)" && [ -n "$prompt" ]; }
wait_for 30 found_prompt || fail "Recovery Key asked for no passphrase"
xdotool windowactivate --sync "$prompt" 2>/dev/null || xdotool windowfocus --sync "$prompt"
xdotool type --delay 10 "correct horse battery"
xdotool key Return
dialog="$(timeout 30 xdotool search --sync --onlyvisible --name '256-Bit Vault Recovery Key' | head -n1)" ||
  fail "Recovery Key opened no dialog"
eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/DIALOG_/')"
xdotool mousemove --window "$dialog" 70 $((DIALOG_HEIGHT - 38)) click 1
copied() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$(stored_key)" ]; }
wait_for 30 copied || fail "the dialog does not show the key the secret store holds"
xdotool mousemove --window "$dialog" $((DIALOG_WIDTH - 60)) $((DIALOG_HEIGHT - 38)) click 1
mark_gone() { [ ! -e "$mark" ]; }
wait_for 30 mark_gone || fail "I Saved It left the key marked as not yet shown"
says_nothing() { [ "$(waiting_line)" -le 5 ]; }
wait_for 20 says_nothing || fail "the plan page still says a key is waiting"
"$cli" run Big --dry-run >"$home/cli.out" 2>"$home/cli.err" || fail "vaelbackup run --dry-run failed"
! grep -q 'never been shown' "$home/cli.err" || fail "vaelbackup run still says the key was never shown"

kill -TERM "$app_pid"
wait_for 60 app_gone || fail "SIGTERM did not end the idle program"
status=0
wait "$app_pid" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
step "passed; picture in $artifacts"
