#!/usr/bin/env bash
# ProFTPD's SFTP server (mod_sftp) on 127.0.0.1, a second server beside the test OpenSSH one for
# the SFTP provider's tests. It serves two ports: one with the module's default settings, and one
# that allows a single channel per connection (SFTPMaxChannels 1).
#   start STATE_DIR  prints the export lines below; stop STATE_DIR ends the server again.
# Host and client keys, the configuration, the logs and a known_hosts file live in STATE_DIR.
# Run as root (CI), it logs in a throw-away user of its own; otherwise it serves the current user.
# The login is by key only.
set -euo pipefail
cmd="${1:-}"; state="${2:-}"
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start|stop STATE_DIR" >&2; exit 2; }

port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
descendants() { local p; for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do echo "$p"; descendants "$p"; done; }

free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if port_is_free "$port"; then echo "$port"; return 0; fi
  done
  return 1
}

stop() {
  if [ -f "$state/proftpd.pid" ]; then
    local pid p sessions
    pid="$(cat "$state/proftpd.pid")"
    sessions="$(descendants "$pid")"
    # A server a test froze (SIGSTOP) must still go, and its sessions with it.
    for p in "$pid" $sessions; do kill -CONT "$p" 2>/dev/null || true; done
    kill "$pid" $sessions 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$state/proftpd.pid"
  fi
  if [ -f "$state/user" ] && [ "$(id -u)" -eq 0 ]; then
    userdel "$(cat "$state/user")" 2>/dev/null || true
  fi
  if [ -f "$state/root-path" ]; then rm -rf "$(cat "$state/root-path")"; fi
}

start() {
  local proftpd=/usr/sbin/proftpd module=/usr/lib/proftpd/mod_sftp.so
  if [ ! -x "$proftpd" ] || [ ! -f "$module" ] || ! command -v ssh-keygen >/dev/null; then
    echo "proftpd.sh: proftpd-core and proftpd-mod-crypto are not installed; the ProFTPD tests will be skipped" >&2
    return 0
  fi
  mkdir -p "$state"
  ssh-keygen -q -t ed25519 -N '' -f "$state/host_key" >/dev/null
  ssh-keygen -q -t ed25519 -N '' -f "$state/client_key" -C vael-test >/dev/null

  local user group base root
  # What the login user must read or write lives outside STATE_DIR, whose parents may be
  # private to the caller: the authorized keys and the folder the tests work in.
  base="$(mktemp -d "${TMPDIR:-/tmp}/vael-proftpd-XXXXXX")"
  echo "$base" >"$state/root-path"
  chmod 755 "$base"
  root="$base/files"
  mkdir "$root"
  # mod_sftp reads authorized keys in the RFC 4716 format.
  ssh-keygen -e -f "$state/client_key.pub" >"$base/authorized_keys"
  chmod 644 "$base/authorized_keys"
  if [ "$(id -u)" -eq 0 ]; then
    user="vaelpft$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    useradd --no-create-home --home-dir "$root" --shell /bin/sh "$user"
    echo "$user" >"$state/user"
    chown "$user" "$root"
    group="$(id -gn "$user")"
  else
    user="$(id -un)"
    group="$(id -gn)"
  fi
  chmod 755 "$root"

  local port one
  for _ in $(seq 1 20); do
    port="$(free_port)" && one="$(free_port)" || continue
    [ "$port" != "$one" ] || continue
    cat >"$state/proftpd.conf" <<CONF
ServerType standalone
ServerName "VaelBackup test SFTP"
# No server on the main address: each port below is a host of its own.
Port 0
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
UseReverseDNS off
PidFile $state/proftpd.pid
ScoreboardFile $state/scoreboard
DelayTable $state/delay
DelayEngine off
WtmpLog off
TransferLog none
SystemLog $state/proftpd.log
User $( [ "$(id -u)" -eq 0 ] && echo nobody || echo "$user" )
Group $( [ "$(id -u)" -eq 0 ] && echo nogroup || echo "$group" )
MaxInstances 300
LoadModule mod_sftp.c

<Global>
  AuthOrder mod_auth_unix.c
  RequireValidShell off
  AllowOverwrite on
  Umask 022
  SFTPEngine on
  SFTPHostKey $state/host_key
  SFTPAuthMethods publickey
  SFTPAuthorizedUserKeys file:$base/authorized_keys
  <Limit LOGIN>
    AllowUser $user
    DenyAll
  </Limit>
</Global>

<VirtualHost 127.0.0.1>
  Port $port
  SFTPLog $state/sftp.log
</VirtualHost>

<VirtualHost 127.0.0.1>
  Port $one
  SFTPLog $state/sftp-one-channel.log
  SFTPMaxChannels 1
</VirtualHost>
CONF
    if "$proftpd" -c "$state/proftpd.conf" >>"$state/proftpd.log" 2>&1; then
      for _ in $(seq 1 50); do
        if ! port_is_free "$port" && ! port_is_free "$one" && [ -s "$state/proftpd.pid" ]; then
          {
            echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$state/host_key.pub")"
            echo "[127.0.0.1]:$one $(cut -d' ' -f1,2 "$state/host_key.pub")"
          } >"$state/known_hosts"
          echo "export VAEL_TEST_PROFTPD_PORT=$port"
          echo "export VAEL_TEST_PROFTPD_ONE_CHANNEL_PORT=$one"
          echo "export VAEL_TEST_PROFTPD_USER=$user"
          echo "export VAEL_TEST_PROFTPD_KEY=$state/client_key"
          echo "export VAEL_TEST_PROFTPD_KNOWN_HOSTS=$state/known_hosts"
          echo "export VAEL_TEST_PROFTPD_ROOT=$root"
          echo "export VAEL_TEST_PROFTPD_PID=$(cat "$state/proftpd.pid")"
          return 0
        fi
        sleep 0.1
      done
      [ -f "$state/proftpd.pid" ] && kill "$(cat "$state/proftpd.pid")" 2>/dev/null || true
      rm -f "$state/proftpd.pid"
    fi
  done
  echo "proftpd.sh: could not start proftpd (see $state/proftpd.log)" >&2
  stop
  return 1
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
