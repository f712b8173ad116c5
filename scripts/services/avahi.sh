#!/usr/bin/env bash
# Test service: an Avahi daemon on a private system bus for the DNS-SD tests. The daemon runs in
# network and mount namespaces of its own with only the loopback interface up (IPv4 only, no
# workstation records) and a private /run, so nothing it announces leaves this machine and no
# system bus or daemon is touched. The bus (our own configuration) listens on a socket in
# STATE_DIR; tests reach both through the exported bus address.
#   start STATE_DIR  prints `export VAEL_TEST_AVAHI_BUS=...`; stop STATE_DIR ends both daemons.
#   start STATE_DIR NETNS INTERFACE  runs the daemon in the existing network namespace NETNS
#     instead, announcing on INTERFACE only (avahi-link.sh uses it for two daemons across a link).
# Namespaces need root; elsewhere the service is left out and the tests that need it skip.
set -euo pipefail
cmd="${1:-}"; state="${2:-}"; netns="${3:-}"; interface="${4:-lo}"
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start|stop STATE_DIR [NETNS INTERFACE]" >&2; exit 2; }

stop_pid() {
  local file="$1" pid
  [ -f "$file" ] || return 0
  pid="$(cat "$file")"
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$file"
}

stop() {
  stop_pid "$state/avahi.pid"
  stop_pid "$state/bus.pid"
}

start() {
  for tool in avahi-daemon dbus-daemon dbus-send unshare ip; do
    command -v "$tool" >/dev/null || { echo "avahi.sh: $tool is missing; DNS-SD tests will be skipped" >&2; return 0; }
  done
  if [ "$(id -u)" -ne 0 ]; then
    echo "avahi.sh: private network namespaces need root; DNS-SD tests will be skipped" >&2
    return 0
  fi
  state="$(cd "$state" && pwd)"
  local bus="unix:path=$state/bus.socket"
  cat >"$state/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  cat >"$state/avahi-daemon.conf" <<CONF
[server]
host-name=vael-test${netns:+-$netns}
use-ipv4=yes
use-ipv6=no
allow-interfaces=$interface
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-aaaa-on-ipv4=no
CONF

  # setsid: neither daemon may hold the caller's terminal or pipes open.
  setsid dbus-daemon --config-file="$state/bus.conf" --nofork --nopidfile </dev/null >"$state/bus.log" 2>&1 &
  echo $! >"$state/bus.pid"
  for _ in $(seq 1 100); do [ -S "$state/bus.socket" ] && break; sleep 0.05; done

  local enter=(unshare --net --mount --propagation private)
  [ -z "$netns" ] || enter=(ip netns exec "$netns" unshare --mount --propagation private)
  DBUS_SYSTEM_BUS_ADDRESS="$bus" setsid "${enter[@]}" sh -c '
      mount -t tmpfs -o mode=0755 tmpfs /run && mkdir /run/avahi-daemon &&
      ip link set lo up &&
      exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$1"' \
    avahi "$state/avahi-daemon.conf" </dev/null >"$state/avahi.log" 2>&1 &
  echo $! >"$state/avahi.pid"

  # Ready once the daemon answers on the bus and has settled its host name (state 2, running).
  for _ in $(seq 1 100); do
    if dbus-send --bus="$bus" --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState \
         2>/dev/null | grep -q "int32 2"; then
      echo "export VAEL_TEST_AVAHI_BUS=$bus"
      return 0
    fi
    kill -0 "$(cat "$state/avahi.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "avahi.sh: the Avahi daemon did not come up" >&2
  cat "$state/bus.log" "$state/avahi.log" >&2 || true
  stop
  return 1
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
