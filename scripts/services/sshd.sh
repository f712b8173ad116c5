#!/usr/bin/env bash
# OpenSSH test server on 127.0.0.1 for the SFTP provider's tests.
#   start STATE_DIR  prints the export lines below; stop STATE_DIR ends the server again.
#   restart STATE_DIR starts a server that was killed again as it was: port, keys, users, files.
# Host and client keys, the server's configuration and a known_hosts file live in STATE_DIR.
# Run as root (CI), it logs in a throw-away user of its own with a random password, so the
# password path can be tested; otherwise it serves the current user with the key only.
set -euo pipefail
cmd="${1:-}"; state="${2:-}"
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start|stop|restart STATE_DIR" >&2; exit 2; }

port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
descendants() { local p; for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do echo "$p"; descendants "$p"; done; }

stop() {
  if [ -f "$state/sshd.pid" ]; then
    # A server a test froze (SIGSTOP) must still go; its sessions end with it.
    local pid p
    pid="$(cat "$state/sshd.pid")"
    for p in "$pid" $(descendants "$pid"); do kill -CONT "$p" 2>/dev/null || true; done
    kill "$pid" 2>/dev/null || true
    rm -f "$state/sshd.pid"
  fi
  if [ -f "$state/user" ] && [ "$(id -u)" -eq 0 ]; then
    userdel "$(cat "$state/user")" 2>/dev/null || true
  fi
  if [ -f "$state/root-path" ]; then rm -rf "$(cat "$state/root-path")"; fi
}

start() {
  local sshd=/usr/sbin/sshd
  if [ ! -x "$sshd" ] || ! command -v ssh-keygen >/dev/null; then
    echo "sshd.sh: openssh-server is not installed; SFTP tests will be skipped" >&2
    return 0
  fi
  mkdir -p "$state"
  ssh-keygen -q -t ed25519 -N '' -f "$state/host_key" >/dev/null
  ssh-keygen -q -t ed25519 -N '' -f "$state/client_key" -C vael-test >/dev/null

  local user password="" base root
  # What the login user must read or write lives outside STATE_DIR, whose parents may be
  # private to the caller: the authorized keys and the folder the tests work in.
  base="$(mktemp -d "${TMPDIR:-/tmp}/vael-sshd-XXXXXX")"
  echo "$base" >"$state/root-path"
  chmod 755 "$base"
  root="$base/files"
  mkdir "$root"
  cp "$state/client_key.pub" "$base/authorized_keys"
  chmod 644 "$base/authorized_keys"
  if [ "$(id -u)" -eq 0 ]; then
    user="vaelsftp$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=\n')"
    useradd --no-create-home --home-dir "$root" --shell /bin/sh "$user"
    echo "$user" >"$state/user"
    echo "$user:$password" | chpasswd
    chown "$user" "$root"
    mkdir -p /run/sshd
  else
    user="$(id -un)"
  fi
  chmod 755 "$root"

  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    port_is_free "$port" || continue
    cat >"$state/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $state/host_key
PidFile $state/sshd.pid
AuthorizedKeysFile $base/authorized_keys
AllowUsers $user
StrictModes no
UsePAM no
PermitRootLogin no
PubkeyAuthentication yes
PasswordAuthentication $([ -n "$password" ] && echo yes || echo no)
KbdInteractiveAuthentication no
X11Forwarding no
AllowTcpForwarding no
Subsystem sftp internal-sftp
LogLevel ERROR
# Every provider call is a connection of its own, and tests run many at once on a busy machine:
# the default (10 unauthenticated connections, then dropping some) resets handshakes under load.
MaxStartups 200
CONF
    if "$sshd" -f "$state/sshd_config" -E "$state/sshd.log"; then
      for _ in $(seq 1 50); do
        port_is_free "$port" || break
        sleep 0.1
      done
      if ! port_is_free "$port" && [ -f "$state/sshd.pid" ]; then
        echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$state/host_key.pub")" >"$state/known_hosts"
        echo "export VAEL_TEST_SSHD_PORT=$port"
        echo "export VAEL_TEST_SSHD_USER=$user"
        [ -n "$password" ] && echo "export VAEL_TEST_SSHD_PASSWORD=$password"
        echo "export VAEL_TEST_SSHD_KEY=$state/client_key"
        echo "export VAEL_TEST_SSHD_KNOWN_HOSTS=$state/known_hosts"
        echo "export VAEL_TEST_SSHD_ROOT=$root"
        # The listening server's process, for tests that freeze it and its sessions.
        echo "export VAEL_TEST_SSHD_PID=$(cat "$state/sshd.pid")"
        return 0
      fi
    fi
  done
  echo "sshd.sh: could not start sshd (see $state/sshd.log)" >&2
  stop
  return 1
}

restart() {
  [ -f "$state/sshd_config" ] || { echo "sshd.sh: no server to restart in $state" >&2; return 1; }
  local port
  port="$(sed -n 's/^Port //p' "$state/sshd_config")"
  rm -f "$state/sshd.pid"
  /usr/sbin/sshd -f "$state/sshd_config" -E "$state/sshd.log" || return 1
  for _ in $(seq 1 100); do
    if ! port_is_free "$port" && [ -f "$state/sshd.pid" ]; then return 0; fi
    sleep 0.1
  done
  echo "sshd.sh: could not restart sshd (see $state/sshd.log)" >&2
  return 1
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  restart) restart ;;
  *) echo "usage: $0 start|stop|restart STATE_DIR" >&2; exit 2 ;;
esac
