#!/usr/bin/env bash
# Test service: gnome-keyring's Secret Service on the current (private) session bus, with an
# unlocked default "login" collection kept under STATE_DIR, never in the real home folder.
#   keyring.sh start STATE_DIR   prints the export lines for the tests
#   keyring.sh unlock STATE_DIR  (restarts the daemon with the collection unlocked)
#   keyring.sh stop STATE_DIR
set -euo pipefail
cmd="${1:?start|stop}"
state="${2:?state folder}"

# Starts the daemon, unlocking (or creating) the "login" collection with the saved password.
# Its stdout must not be the caller's, or reading our export lines would wait for the daemon.
launch() {
  local dir="$1"; shift
  HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" XDG_RUNTIME_DIR="$dir/runtime" \
    gnome-keyring-daemon --foreground --unlock --components=secrets "$@" \
      <"$dir/password" >>"$dir/daemon.log" 2>&1 &
  echo $! >"$dir/pid"
}

# True once our daemon (not one the bus might start on its own) owns the Secret Service name.
# Only the bus itself is asked until then: a call to the name while nobody holds it would make
# the bus start another daemon, with the real home folder.
ours_on_bus() {
  local dir="$1" owner
  owner="$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
             --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null)" || return 1
  [ "$owner" = "(uint32 $(cat "$dir/pid")),)" ] || [ "$owner" = "(uint32 $(cat "$dir/pid"),)" ]
}

case "$cmd" in
start)
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "keyring.sh: no session bus" >&2; exit 1; }
  command -v gnome-keyring-daemon >/dev/null || { echo "keyring.sh: gnome-keyring-daemon missing" >&2; exit 1; }
  mkdir -p "$state/home" "$state/runtime"
  chmod 700 "$state/runtime"
  # A throwaway password for a throwaway keyring; the tests never need it.
  head -c 24 /dev/urandom | base64 | tr -d '\n' >"$state/password"
  launch "$state"
  for _ in $(seq 1 100); do
    if ours_on_bus "$state" &&
       gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
         --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q "/collection/"; then
      echo "export VAEL_TEST_KEYRING=1"
      echo "export VAEL_TEST_KEYRING_DIR=$state"
      exit 0
    fi
    kill -0 "$(cat "$state/pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "keyring.sh: the default collection did not come up" >&2
  cat "$state/daemon.log" >&2 || true
  kill "$(cat "$state/pid")" 2>/dev/null || true
  exit 1
  ;;
unlock)
  # For tests that lock the collection: a new daemon takes over and unlocks it again.
  launch "$state" --replace
  for _ in $(seq 1 100); do
    if ours_on_bus "$state" &&
       gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/collection/login \
         --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>/dev/null |
         grep -q false; then
      exit 0
    fi
    sleep 0.1
  done
  echo "keyring.sh: the collection stayed locked" >&2
  exit 1
  ;;
stop)
  if [ -f "$state/pid" ]; then
    pid="$(cat "$state/pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$state/pid"
  fi
  ;;
*)
  echo "usage: keyring.sh start|stop STATE_DIR" >&2
  exit 2
  ;;
esac
