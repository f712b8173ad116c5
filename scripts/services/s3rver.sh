#!/usr/bin/env bash
# The S3 test server (npm s3rver, pinned by scripts/install-deps.sh) on 127.0.0.1 for the S3
# provider's tests, with its data in STATE_DIR and two empty buckets. VAEL_TEST_S3_WORKERS=N runs
# it in N processes sharing the port (s3rver-workers.js); the default is one.
#   start STATE_DIR  prints the export lines below; stop STATE_DIR ends the server again.
#   restart STATE_DIR starts a server that was killed again as it was: the same port and data.
set -euo pipefail
cmd="${1:-}"; state="${2:-}"
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start|stop|restart STATE_DIR" >&2; exit 2; }
repo="$(cd "$(dirname "$0")/../.." && pwd)"
s3rver="${VAEL_TOOLS_DIR:-$repo/build/test-tools}/node_modules/.bin/s3rver"

port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

stop() {
  if [ -f "$state/s3rver.pid" ]; then
    # A server a test froze (SIGSTOP) must still go.
    kill -CONT "$(cat "$state/s3rver.pid")" 2>/dev/null || true
    kill "$(cat "$state/s3rver.pid")" 2>/dev/null || true
    rm -f "$state/s3rver.pid"
  fi
}

# Starts the server on port $1 with the data in STATE_DIR; true once it listens.
launch() {
  local port="$1"
  # s3rver encrypts its continuation tokens with DES, which OpenSSL 3 keeps in its legacy provider.
  # The server is made to answer a PUT only once the object is stored whole (see the script).
  local options="${NODE_OPTIONS:+$NODE_OPTIONS }--openssl-legacy-provider --require $repo/scripts/services/s3rver-whole-puts.js"
  local server=("$s3rver")
  if [ "${VAEL_TEST_S3_WORKERS:-1}" -gt 1 ]; then
    server=(env -u NODE_OPTIONS node "$repo/scripts/services/s3rver-workers.js" "$VAEL_TEST_S3_WORKERS" "$s3rver")
  fi
  # setsid: the server must not hold the caller's terminal or pipes open.
  NODE_OPTIONS="$options" VAEL_S3RVER_NODE_OPTIONS="$options" setsid "${server[@]}" -d "$state/data" -a 127.0.0.1 \
    -p "$port" --silent --no-vhost-buckets --configure-bucket vael-test --configure-bucket vael-paging \
    </dev/null >>"$state/s3rver.log" 2>&1 &
  echo $! >"$state/s3rver.pid"
  echo "$port" >"$state/port"
  for _ in $(seq 1 100); do
    port_is_free "$port" || break
    kill -0 "$(cat "$state/s3rver.pid")" 2>/dev/null || break
    sleep 0.1
  done
  ! port_is_free "$port"
}

restart() {
  [ -f "$state/port" ] || { echo "s3rver.sh: no server to restart in $state" >&2; return 1; }
  launch "$(cat "$state/port")" && return 0
  echo "s3rver.sh: could not restart s3rver (see $state/s3rver.log)" >&2
  return 1
}

start() {
  if [ ! -x "$s3rver" ] || ! command -v node >/dev/null; then
    echo "s3rver.sh: s3rver is not installed (scripts/install-deps.sh); S3 tests will be skipped" >&2
    return 0
  fi
  mkdir -p "$state/data"
  local port
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    port_is_free "$port" || continue
    if launch "$port"; then
      echo "export VAEL_TEST_S3_ENDPOINT=http://127.0.0.1:$port"
      echo "export VAEL_TEST_S3_ACCESS_KEY=S3RVER"
      echo "export VAEL_TEST_S3_SECRET_KEY=S3RVER"
      echo "export VAEL_TEST_S3_BUCKET=vael-test"
      echo "export VAEL_TEST_S3_PAGING_BUCKET=vael-paging"
      # Where the server keeps a bucket's objects (STATE_DIR/data/BUCKET/KEY...): benches remove
      # what they stored there without a request per object.
      echo "export VAEL_TEST_S3_DATA_DIR=$state/data"
      # The server's process, for tests that freeze it.
      echo "export VAEL_TEST_S3_PID=$(cat "$state/s3rver.pid")"
      return 0
    fi
    stop
  done
  echo "s3rver.sh: could not start s3rver (see $state/s3rver.log)" >&2
  return 1
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  restart) restart ;;
  *) echo "usage: $0 start|stop|restart STATE_DIR" >&2; exit 2 ;;
esac
