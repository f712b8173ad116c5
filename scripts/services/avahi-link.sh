#!/usr/bin/env bash
# Test service: two network namespaces joined by a veth pair (10.77.0.1 and 10.77.0.2), each
# with an Avahi daemon of its own (through avahi.sh: a private bus, mount namespace and /run), so
# the DNS-SD tests can send real multicast DNS across a link: a server announces itself in one
# namespace and discovery runs in the other. Nothing is connected to any other network.
#   start STATE_DIR  prints the namespaces, buses and the server side's address as
#                    VAEL_TEST_LINK_{SERVER,CLIENT}_{NS,BUS} and VAEL_TEST_LINK_SERVER_ADDRESS;
#   stop STATE_DIR   ends both daemons and removes the namespaces (and with them the link).
# Namespaces need root; elsewhere the service is left out and the tests that need it skip.
set -euo pipefail
cmd="${1:-}"; state="${2:-}"
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start|stop STATE_DIR" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"

stop() {
  "$here/avahi.sh" stop "$state/server" || true
  "$here/avahi.sh" stop "$state/client" || true
  for side in server client; do
    [ -f "$state/$side.ns" ] && ip netns delete "$(cat "$state/$side.ns")" 2>/dev/null || true
    rm -f "$state/$side.ns"
  done
}

start() {
  for tool in avahi-daemon dbus-daemon unshare ip; do
    command -v "$tool" >/dev/null || { echo "avahi-link.sh: $tool is missing; the link test will be skipped" >&2; return 0; }
  done
  if [ "$(id -u)" -ne 0 ]; then
    echo "avahi-link.sh: network namespaces need root; the link test will be skipped" >&2
    return 0
  fi
  state="$(cd "$state" && pwd)"
  # Unique per run: several test runs may share the machine.
  local tag server client
  tag="$(basename "$state" | md5sum | cut -c1-8)$$"
  server="vael-s-$tag"; client="vael-c-$tag"
  ip netns add "$server" && echo "$server" >"$state/server.ns"
  ip netns add "$client" && echo "$client" >"$state/client.ns"
  ip link add vael-server netns "$server" type veth peer name vael-client netns "$client"
  ip -n "$server" addr add 10.77.0.1/24 dev vael-server
  ip -n "$client" addr add 10.77.0.2/24 dev vael-client
  for side in "$server:vael-server" "$client:vael-client"; do
    ip -n "${side%%:*}" link set lo up
    ip -n "${side%%:*}" link set "${side##*:}" up multicast on
  done

  mkdir -p "$state/server" "$state/client"
  local exports
  exports="$("$here/avahi.sh" start "$state/server" "$server" vael-server)" || { stop; return 1; }
  [ -n "$exports" ] || { stop; return 0; }
  echo "export VAEL_TEST_LINK_SERVER_NS=$server"
  echo "export VAEL_TEST_LINK_SERVER_BUS=${exports#export VAEL_TEST_AVAHI_BUS=}"
  echo "export VAEL_TEST_LINK_SERVER_ADDRESS=10.77.0.1"
  exports="$("$here/avahi.sh" start "$state/client" "$client" vael-client)" || { stop; return 1; }
  echo "export VAEL_TEST_LINK_CLIENT_NS=$client"
  echo "export VAEL_TEST_LINK_CLIENT_BUS=${exports#export VAEL_TEST_AVAHI_BUS=}"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
