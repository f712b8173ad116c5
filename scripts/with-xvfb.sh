#!/usr/bin/env bash
# Runs a command as an X11 (xcb) Qt program on a virtual X display of its own (xvfb-session.sh),
# so parallel test runs do not collide.
#   scripts/with-xvfb.sh <program> [arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
# Under LeakSanitizer, only the system libraries' own leaks are let through.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$PWD/scripts/component-screenshot.lsan.supp"
exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
  scripts/xvfb-session.sh "$@"
