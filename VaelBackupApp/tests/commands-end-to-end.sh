#!/usr/bin/env bash
# The running desktop program driven from outside, on a virtual display with a private session
# bus and secret store:
#  1. a second launch with a "vaelbackup://run" URL, and xdg-open of the same URL through the
#     installed desktop entry, each give a snapshot that `vaelbackup snapshots` lists;
#  2. Control-Q during a slow run under "Safely Stop & Quit" ends the program once history.json
#     records the run as cancelled;
#  3. SIGTERM during a slow run does the same;
#  4. SIGTERM during a pre-run hook of a minute ends the hook, everything it started and the
#     program within seconds; the log names the program's start.
# Each end is with status 0 and leaves the vault unlocked.
#   commands-end-to-end.sh VAELBACKUP_APP VAELBACKUP_CLI
# Run it through scripts/with-xvfb.sh, under dbus-run-session.
set -euo pipefail
app="$(realpath "$1")"
cli="$(realpath "$2")"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
e2e_label="commands"
source "$repo/VaelBackupApp/tests/desktop-e2e-common.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/vael-desktop-e2e-XXXXXX")"
keyring="$work/keyring"
mkdir -p "$keyring"
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  "$repo/scripts/services/keyring.sh" stop "$keyring" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$("$repo/scripts/services/keyring.sh" start "$keyring")"

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
# A runtime folder of its own: the single instance's socket is there, so a second launch hands its
# URL to this program, never to a VaelBackup of the user or of another test running beside it.
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The installed entry, finding the program on the PATH as an installed one would.
export PATH="$(dirname "$app"):$PATH"
cp "$repo/VaelBackupApp/com.zantheron.vaelbackup.desktop" "$XDG_DATA_HOME/applications/"
xdg-mime default com.zantheron.vaelbackup.desktop x-scheme-handler/vaelbackup

config="$XDG_DATA_HOME/VaelBackup"
mkdir -p "$config"
plan_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
source="$work/source"
mkdir -p "$source"
for i in $(seq 1 12); do head -c 4000 /dev/urandom >"$source/file-$i.bin"; done
# The one plan, with the pre-run hook COMMAND when one is given.
#   write_plan [COMMAND]
write_plan() {
  cat >"$config/plans.json" <<EOF
[
  {
    "id": "$plan_id",
    "name": "Quick start",
    "sourcePaths": ["$source"],
    "encryptionEnabled": true,
    "schedule": "manual",
    "preBackupHookCommand": "${1:-}",
    "destination": $(e2e_local_folder "$work/vault")
  }
]
EOF
}
write_plan
printf '%s' "correct horse battery" | e2e_store_passphrase "$plan_id"
cat >"$config/settings.json" <<EOF
{ "closePolicy": "cancelAndQuit", "showNotifications": false, "minimumFreeSpaceGB": 0 }
EOF

# Waits (up to 120 s, which holds on a busy machine) until the command succeeds; events, not a
# fixed sleep. (In place of the shared wait_for, which takes its time limit first.)
wait_for() {
  local deadline=$((SECONDS + 120))
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "timed out waiting for: $*" >&2
      cat "$work/app.log" "$config/history.json" >&2 2>/dev/null || true
      return 1
    fi
    sleep 0.2
  done
}
snapshot_count() { "$cli" snapshots "Quick start" 2>/dev/null | grep -c '^  [0-9]\{8\}-' || true; }
has_snapshots() { [ "$(snapshot_count)" -ge "$1" ]; }
tile="$XDG_DATA_HOME/Zantheron/SuiteTelemetry/LiveTiles/vaelbackup.json"
run_is_active() { grep -q '"priority":85' "$tile" 2>/dev/null; }
last_status_is() { grep -q "\"status\" *: *\"$1\"" "$config/history.json" 2>/dev/null; }
start_app() {
  "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for xdotool search --onlyvisible --name '^VaelBackup$' >/dev/null
}
gone() { ! kill -0 "$app_pid" 2>/dev/null; }
# Waits for the program to end, which must be with status 0 and with the vault's lock let go.
ended_cleanly() {
  local status=0
  wait_for gone
  wait "$app_pid" || status=$?
  app_pid=""
  if [ "$status" != 0 ]; then
    # A status above 128 is a signal's: 134 an abort, 139 a crash. What the program said first.
    echo "$1: the program ended with status $status; its output:" >&2
    tail -n 40 "$work/app.log" >&2 || true
    exit 1
  fi
  [ ! -e "$work/vault/lock.json" ] || { echo "$1: the vault's lock outlived the program" >&2; exit 1; }
}

# The vault is made first, so the program opens no recovery-key dialog (a modal one would hold the
# window's keys).
"$cli" run "Quick start" >/dev/null
echo "== a second launch with a run URL"
start_app
"$app" 'vaelbackup://run?plan=Quick%20start'
wait_for has_snapshots 2
echo "== the suite finds the program on the session bus and can bring it forward"
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner com.zantheron.vaelbackup | grep -q true
[ "$(gdbus call --session --dest com.zantheron.vaelbackup --object-path /com/zantheron/vaelbackup \
       --method org.freedesktop.Application.Activate '{}')" = "()" ]
echo "== xdg-open of the same URL through the desktop entry"
xdg-open 'vaelbackup://run?plan=Quick%20start'
wait_for has_snapshots 3
"$cli" snapshots "Quick start"

# A slow run: enough data that the stop arrives while it is under way.
head -c 400000000 /dev/urandom >"$source/large.bin"

echo "== Control-Q during a run under Safely Stop & Quit"
"$app" 'vaelbackup://run?plan=Quick%20start'
wait_for run_is_active
window="$(xdotool search --onlyvisible --name '^VaelBackup$' | head -n 1)"
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+q
ended_cleanly "Control-Q"
last_status_is cancelled
[ ! -e "$tile" ] || { echo "the live tile outlived the program" >&2; exit 1; }

echo "== SIGTERM during a run"
start_app
"$app" 'vaelbackup://run?plan=Quick%20start'
wait_for run_is_active
kill -TERM "$app_pid"
ended_cleanly "SIGTERM"
[ "$(grep -c '"cancelled"' "$config/history.json")" -ge 2 ] || { echo "the second stop was not recorded" >&2; exit 1; }

echo "== the log names the program's start"
grep -rqE 'VaelBackup v[^ ]+ \([^)]*\) launched' "$XDG_DATA_HOME/Zantheron/VaelBackup/logs/" ||
  { echo "no start line in the log" >&2; exit 1; }

echo "== SIGTERM during a pre-run hook of a minute"
rm -f "$source/large.bin"
hook_pid="$work/hook.pid"
write_plan "sleep 60 & echo \$! > '$hook_pid'; wait"
start_app
"$app" 'vaelbackup://run?plan=Quick%20start'
wait_for test -s "$hook_pid"
wait_for run_is_active
stopped_at=$SECONDS
kill -TERM "$app_pid"
ended_cleanly "SIGTERM during the pre-run command"
[ $((SECONDS - stopped_at)) -le 10 ] || { echo "the program took $((SECONDS - stopped_at)) s to end" >&2; exit 1; }
# Ended, or ended and waiting to be reaped by whoever inherited it.
hook_gone() { ! kill -0 "$1" 2>/dev/null || grep -q ') Z ' "/proc/$1/stat" 2>/dev/null; }
wait_for hook_gone "$(cat "$hook_pid")"
[ "$(grep -c '"cancelled"' "$config/history.json")" -ge 3 ] || { echo "the stopped hook's run was not recorded" >&2; exit 1; }
echo "commands-end-to-end: all passed"
