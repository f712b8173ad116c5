#!/usr/bin/env bash
# The README's desktop command as CI runs it: `scripts/run-desktop.sh`, exactly as written, on a
# virtual X display of its own with a window manager (openbox) and a tray host (trayer), driven
# with xdotool. The studio window must appear; a plan (a local folder, its passphrase put into the
# program's private secret store) runs from the tray popup's run button until `vaelbackup
# snapshots` lists its snapshot; then Quit in the tray icon's menu ends the program. The command
# must end with status 0 and leave the vault unlocked, and no sanitizer may report anything.
#   scripts/ci-desktop-start.sh [BUILD_DIR]
# BUILD_DIR (default: build) is the build folder run-desktop.sh uses (its BUILD_DIR), for example
# an AddressSanitizer build; it must be configured with the tests, whose desktop-probe finds the
# popup's run button (built here when missing). Reports of instrumented programs go to a folder of
# their own (appended to ASAN_OPTIONS and UBSAN_OPTIONS as log_path); LSAN_OPTIONS defaults to the
# project's suppressions. VAEL_CI_KEEP=1 keeps the scratch folder (home, logs) for a look.
# Exits non-zero with a message saying which step failed.
set -euo pipefail

given="${1:-}"
cd "$(dirname "$0")/.."
repo="$PWD"
if [ -z "${VAEL_CI_DESKTOP_DISPLAY:-}" ]; then
  # The folder as the caller named it, as run-desktop.sh wants it: relative to the repository.
  build_dir="build"
  if [ -n "$given" ]; then
    build_dir="$(cd "$OLDPWD" && realpath -m "$given")"
    build_dir="$(realpath -m --relative-to="$repo" "$build_dir")"
  fi
  missing=()
  for tool in Xvfb openbox trayer xdotool xprop dbus-run-session gnome-keyring-daemon secret-tool; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "ci-desktop-start: FAILED: missing ${missing[*]} (scripts/install-deps.sh installs them)" >&2
    exit 1
  fi
  export VAEL_CI_DESKTOP_DISPLAY=1
  # run-desktop.sh starts its own private session bus; nothing of an outer one or of another
  # display is handed down.
  exec env -u WAYLAND_DISPLAY -u VAEL_IN_PRIVATE_BUS -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb \
    scripts/xvfb-session.sh "$repo/scripts/ci-desktop-start.sh" "$build_dir"
fi
build_dir="$given"

e2e_label="ci-desktop-start"
source "$repo/VaelBackupApp/tests/desktop-e2e-common.sh"
step() { echo "ci-desktop-start: $*"; }
fail() {
  echo "ci-desktop-start: FAILED: $*" >&2
  if [ -f "${work:-}/run-desktop.log" ]; then
    echo "ci-desktop-start: the last lines scripts/run-desktop.sh and the program wrote:" >&2
    tail -n 60 "$work/run-desktop.log" >&2
  fi
  show_reports >&2
  exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/vael-ci-desktop-XXXXXX")"
home="$work/home"
reports="$work/sanitizers"
mkdir -p "$home" "$reports" "$work/runtime"
# A session's runtime folder of its own (the program's single-instance socket goes there).
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
pids=()
desktop_pid="" app_pid=""
show_reports() {
  [ -n "$(ls -A "$reports" 2>/dev/null)" ] || return 0
  echo "ci-desktop-start: sanitizer reports:"
  tail -n +1 "$reports"/*
}
cleanup() {
  local i
  # Only what this script started: the program run-desktop.sh started for it, that command, then
  # the tray host and the window manager.
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  if [ -n "$desktop_pid" ] && kill -0 "$desktop_pid" 2>/dev/null; then
    for _ in $(seq 1 100); do kill -0 "$desktop_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$desktop_pid" 2>/dev/null || true
  fi
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  if [ -n "${VAEL_CI_KEEP:-}" ]; then
    echo "ci-desktop-start: scratch kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}:log_path=$reports/asan"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}:log_path=$reports/ubsan"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$repo/scripts/lsan.supp:print_suppressions=0}"

probe="$repo/$build_dir/VaelBackupApp/desktop-probe"
if [ ! -x "$probe" ]; then
  step "building desktop-probe in $build_dir"
  BUILD_DIR="$build_dir" scripts/build.sh --target desktop-probe >"$work/probe-build.log" 2>&1 ||
    { tail -n 40 "$work/probe-build.log" >&2; fail "desktop-probe did not build in $build_dir (configured with the tests?)"; }
fi

# The plan, under the home the command is given, as run-backup.sh writes it: a real folder of the
# repository backed up into an encrypted vault in a local folder. It runs only when asked, so no
# scheduled run comes before the click.
step "writing a plan under $home"
plan_name="CI desktop start"
plan_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
vault="$home/vault"
config="$home/.local/share/VaelBackup"
mkdir -p "$config"
cat >"$config/plans.json" <<EOF
[
  {
    "id": "$plan_id",
    "name": "$plan_name",
    "sourcePaths": ["$repo/VaelKit"],
    "encryptionEnabled": true,
    "schedule": "manual",
    "destination": $(e2e_local_folder "$vault")
  }
]
EOF
# The run must not depend on how full the CI machine's disk happens to be: no free-space floor.
printf '{ "minimumFreeSpaceGB": 0 }\n' >"$config/settings.json"
passphrase_file="$home/passphrase"
head -c 18 /dev/urandom | base64 | tr -d '\n' >"$passphrase_file"
chmod 600 "$passphrase_file"

step "starting openbox and trayer on $DISPLAY"
e2e_start_openbox "$work/openbox.log"
trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 30 "$probe" tray || fail "trayer did not come up as the tray host"

step "running scripts/run-desktop.sh (BUILD_DIR=$build_dir)"
VAEL_HOME="$home" BUILD_DIR="$build_dir" scripts/run-desktop.sh >"$work/run-desktop.log" 2>&1 &
desktop_pid=$!
desktop_running() { kill -0 "$desktop_pid" 2>/dev/null; }
# Its own installation and build come first; with the build made they take seconds.
program_started() {
  desktop_running || fail "scripts/run-desktop.sh ended before it started the program"
  grep -q '^run-desktop: starting VaelBackup' "$work/run-desktop.log"
}
wait_for 3600 program_started || fail "scripts/run-desktop.sh did not get to start the program within an hour"

step "waiting for the studio window"
studio_shown() {
  desktop_running || fail "the program ended before its window appeared"
  found_window
}
wait_for 60 studio_shown || fail "no studio window within 60 s"
app_pid="$(xdotool getwindowpid "$window")"
[ -n "$app_pid" ] || fail "the studio window names no process"

# The program's secret store lives on the private session bus run-desktop.sh made for it: the
# passphrase goes there, and the command-line program reads the vault through it.
bus="$(tr '\0' '\n' <"/proc/$app_pid/environ" | sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p')"
[ -n "$bus" ] || fail "no session bus in the program's environment"
DBUS_SESSION_BUS_ADDRESS="$bus" secret-tool store --label="VaelBackup vault passphrase" \
  service com.zantheron.vaelbackup.secrets account "vault-passphrase:$plan_id" <"$passphrase_file" ||
  fail "the passphrase could not be put into the program's secret store"
cli() {
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" DBUS_SESSION_BUS_ADDRESS="$bus" \
    "$repo/$build_dir/VaelBackupCLI/vaelbackup" "$@"
}

# The popup is 356 points wide and as tall as its plan rows make it.
found_popup() { popup="$(app_window_sized 300 400 150 1000)"; }

step "running the plan from the tray popup"
wait_for 60 found_tray_icon || fail "no tray icon in the tray host"
xdotool mousemove --window "$tray_icon" 8 8 click 1
wait_for 60 found_popup || fail "a click on the tray icon opened no popup"
eval "$(xdotool getwindowgeometry --shell "$popup" | sed 's/^/POPUP_/')"
# The plan's row holds the only white glyph of the popup's right half between its header and its
# buttons (the last 56 points): the run button's "▶".
located_run_button() {
  local band
  band="$("$probe" rows "$popup" $((POPUP_WIDTH / 2)) 40 $((POPUP_WIDTH / 2)) $((POPUP_HEIGHT - 96)) white |
          head -n 1)" || return 1
  [ -n "$band" ] || return 1
  read -r run_x run_y < <("$probe" centre "$popup" $((POPUP_WIDTH / 2)) $((band - 10)) $((POPUP_WIDTH / 2)) 20 white)
}
if ! wait_for 60 located_run_button; then
  "$probe" picture "$popup" "$work/popup.png" || true
  fail "no plan with a run button in the tray popup (its picture: $work/popup.png)"
fi
xdotool mousemove --window "$popup" "$run_x" "$run_y" click 1
# The popup stays open over the run; Escape closes it before anything else can open.
popup_gone() { ! found_popup; }
xdotool key Escape
wait_for 60 popup_gone || fail "Escape left the tray popup open"
run_recorded() {
  desktop_running || fail "the program ended during the run"
  grep -qE '"status" *: *"(succeeded|partialWarnings|failed|cancelled)"' "$config/history.json" 2>/dev/null
}
wait_for 120 run_recorded || fail "the run button in the popup started no run that ended within 120 s"
grep -q '"status" *: *"succeeded"' "$config/history.json" ||
  fail "the run did not succeed: $(cat "$config/history.json")"

step "listing the snapshot with vaelbackup snapshots"
snapshot_listed() {
  local listed
  listed="$(cli snapshots "$plan_name" --json 2>/dev/null)" || return 1
  [ "$(printf '%s' "$listed" | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')" -ge 1 ]
}
wait_for 60 snapshot_listed || fail "vaelbackup snapshots lists no snapshot of \"$plan_name\""

# The vault is new: its recovery key is shown once the run has stored the first snapshot, in a
# dialog that holds the program's other windows until it is closed with "I Saved It".
step "closing the new vault's recovery-key dialog"
found_key_dialog() { key_dialog="$(xdotool search --onlyvisible --name '256-Bit Vault Recovery Key' 2>/dev/null | head -n 1)" && [ -n "$key_dialog" ]; }
wait_for 60 found_key_dialog || fail "no recovery-key dialog for the new vault"
eval "$(xdotool getwindowgeometry --shell "$key_dialog" | sed 's/^/DIALOG_/')"
xdotool mousemove --window "$key_dialog" $((DIALOG_WIDTH - 60)) $((DIALOG_HEIGHT - 38)) click 1
key_dialog_gone() { ! found_key_dialog; }
wait_for 60 key_dialog_gone || fail "the recovery-key dialog did not close on I Saved It"

step "quitting from the tray icon's menu"
xdotool mousemove --window "$tray_icon" 8 8 click 3
wait_for 60 found_tray_menu || fail "a right click on the tray icon opened no menu"
eval "$(xdotool getwindowgeometry --shell "$tray_menu" | sed 's/^/MENU_/')"
# Quit is the lower of its two items.
xdotool mousemove --window "$tray_menu" $((MENU_WIDTH / 2)) $((MENU_HEIGHT * 3 / 4)) click 1
desktop_ended() { ! desktop_running; }
wait_for 60 desktop_ended || fail "scripts/run-desktop.sh did not end within 60 s of Quit"
status=0
wait "$desktop_pid" || status=$?
desktop_pid="" app_pid=""
[ "$status" = 0 ] || fail "scripts/run-desktop.sh ended with status $status"
[ ! -e "$vault/lock.json" ] || fail "the vault's lock outlived the program"
if [ -n "$(ls -A "$reports")" ] || grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/run-desktop.log"; then
  fail "a sanitizer reported a fault"
fi
step "passed: the window appeared, the tray popup's run made a snapshot, Quit in the tray menu ended with status 0"
