#!/usr/bin/env bash
# Runs a command with the test services up: a private D-Bus session (and every service script in
# scripts/services/, each on 127.0.0.1 only), then stops them again. Each service script takes
# `start STATE_DIR` (printing `export NAME=value` lines for the tests) and `stop STATE_DIR`.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${VAEL_IN_PRIVATE_BUS:-}" ]; then
  export VAEL_IN_PRIVATE_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

state="$(mktemp -d "${TMPDIR:-/tmp}/vael-services-XXXXXX")"
started=()
cleanup() {
  for ((i=${#started[@]}-1; i>=0; i--)); do
    "${started[$i]}" stop "$state/$(basename "${started[$i]}" .sh)" >/dev/null 2>&1 || true
  done
  rm -rf "$state"
}
trap cleanup EXIT

for svc in scripts/services/*.sh; do
  [ -e "$svc" ] || continue
  name="$(basename "$svc" .sh)"
  mkdir -p "$state/$name"
  exports="$("$svc" start "$state/$name")" || { echo "with-services: $name failed to start" >&2; exit 1; }
  started+=("$svc")
  eval "$exports"
  echo "with-services: $name started"
done

set +e
"$@"
rc=$?
exit $rc
