#!/usr/bin/env bash
# Installs what the project needs, builds the desktop program VaelBackup and starts it on the
# current display, with its own private secret store (gnome-keyring on a private session bus).
#   VAEL_HOME  where plans, history, settings and vaults go (default: a new temporary folder; it
#              becomes HOME and the XDG folders of the program, so the real home is never touched)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${VAEL_IN_PRIVATE_BUS:-}" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run-desktop: no display (DISPLAY or WAYLAND_DISPLAY) to show the program on" >&2
    exit 1
  fi
  scripts/install-deps.sh
  scripts/build.sh --target VaelBackup vaelbackup
  export VAEL_IN_PRIVATE_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

BUILD_DIR="${BUILD_DIR:-build}"
PROGRAM="$PWD/$BUILD_DIR/VaelBackupApp/VaelBackup"
VAEL_HOME="${VAEL_HOME:-$(mktemp -d "${TMPDIR:-/tmp}/vael-home-XXXXXX")}"
mkdir -p "$VAEL_HOME"
VAEL_HOME="$(realpath "$VAEL_HOME")"
export HOME="$VAEL_HOME"
export XDG_DATA_HOME="$VAEL_HOME/.local/share" XDG_CONFIG_HOME="$VAEL_HOME/.config"
export XDG_CACHE_HOME="$VAEL_HOME/.cache" XDG_STATE_HOME="$VAEL_HOME/.local/state"
umask 077

keyring_state="$(mktemp -d "${TMPDIR:-/tmp}/vael-keyring-XXXXXX")"
cleanup() {
  scripts/services/keyring.sh stop "$keyring_state" >/dev/null 2>&1 || true
  rm -rf "$keyring_state"
}
trap cleanup EXIT
eval "$(scripts/services/keyring.sh start "$keyring_state")"

echo "run-desktop: starting VaelBackup; its data is in $VAEL_HOME"
"$PROGRAM" "$@"
