#!/usr/bin/env bash
# Runs a command with DISPLAY naming a virtual X server of its own, stopped when the command ends.
# The server picks its display number itself (-displayfd) and holds it from the start, so tests
# started side by side never end up on one another's display.
#   scripts/xvfb-session.sh [--screen WxHxD] <command> [arguments...]
set -euo pipefail
screen=1280x1024x24
if [[ "${1:-}" == "--screen" ]]; then
  screen=$2
  shift 2
fi
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
number=
read -r number <"$work/display" || true
if [[ -z "$number" ]]; then
  echo "xvfb-session: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2 || true
  exit 1
fi
export DISPLAY=":$number"
status=0
"$@" || status=$?
exit "$status"
