# Shared by the desktop end-to-end scripts: sourced, it only defines functions.
#   e2e_label="time-travel"; source "$here/desktop-e2e-common.sh"
# A script that wants more on failure than the message defines e2e_on_failure.
# The sourcing script sets repo, app, home and e2e_label before calling these.
# shellcheck disable=SC2154

# Runs the calling script again on a private session bus and a virtual display of its own, unless
# it already runs there. Exits 77 (skipped) when one of the tools is missing, 1 with
# VAEL_REQUIRE_SERVICES=1.
#   e2e_enter_session "TOOL TOOL…" "$@"
e2e_enter_session() {
  local tools="$1"; shift
  [ -z "${VAEL_E2E_INSIDE:-}" ] || return 0
  local missing=() tool
  for tool in $tools; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "$e2e_label end-to-end: missing ${missing[*]}" >&2
    [ "${VAEL_REQUIRE_SERVICES:-}" = 1 ] && exit 1
    exit 77
  fi
  export VAEL_E2E_INSIDE=1
  exec dbus-run-session -- env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
    "$repo/scripts/xvfb-session.sh" "$0" "$@"
}

step() { echo "$e2e_label end-to-end: $*"; }
fail() {
  echo "$e2e_label end-to-end: FAILED: $*" >&2
  if declare -F e2e_on_failure >/dev/null; then e2e_on_failure; fi
  exit 1
}
# Polls `condition` (a command) until it succeeds or `seconds` pass.
wait_for() {
  local seconds="$1"; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# Points the programs at a home of their own: plans, history, settings and vault, the runtime
# folder of the single instance's socket, the secret store's state (DIR/keyring). A folder the
# program opens (the restored folder, Reveal) is written to DIR/opened-folders, one a line, by a
# desktop entry of the home's own: no file manager or browser comes up over the studio window,
# and a script can wait for the opening.
e2e_use_home() {
  export HOME="$1" XDG_DATA_HOME="$1/.local/share" XDG_CONFIG_HOME="$1/.config"
  export XDG_CACHE_HOME="$1/.cache" XDG_STATE_HOME="$1/.local/state" XDG_RUNTIME_DIR="$1/run"
  mkdir -p "$XDG_RUNTIME_DIR" "$1/keyring" "$1/bin" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" &&
    chmod 700 "$XDG_RUNTIME_DIR"
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/opened-folders"\n' "$1" >"$1/bin/record-opened"
  chmod +x "$1/bin/record-opened"
  printf '[Desktop Entry]\nType=Application\nName=Opened folders\nExec=%s %%f\nMimeType=inode/directory;\nNoDisplay=true\n' \
    "$1/bin/record-opened" >"$XDG_DATA_HOME/applications/vael-e2e-opened.desktop"
  xdg-mime default vael-e2e-opened.desktop inode/directory 2>/dev/null || true
  # A run must not depend on how full the machine's disk happens to be: no free-space floor. A
  # script that writes its own settings.json keeps this key in it.
  mkdir -p "$XDG_DATA_HOME/VaelBackup" &&
    printf '{ "minimumFreeSpaceGB": 0 }\n' >"$XDG_DATA_HOME/VaelBackup/settings.json"
}
# Whether the program opened FOLDER (see e2e_use_home).
e2e_opened() { grep -qxF "$1" "$HOME/opened-folders" 2>/dev/null; }

# Whether the program runs no operation, as the suite's tile it keeps says: the tile is there and
# not at the priority of a running operation.
e2e_idle() {
  local tile="$XDG_DATA_HOME/Zantheron/SuiteTelemetry/LiveTiles/vaelbackup.json"
  [ -s "$tile" ] && ! grep -q '"priority":85' "$tile"
}

# On exit: the processes in `pids` end, last started first; the secret store of `home` stops;
# SCRATCH goes, unless VAEL_E2E_KEEP is set.
#   e2e_clean_up_on_exit SCRATCH
e2e_clean_up_on_exit() {
  e2e_scratch="$1"
  pids=()
  trap e2e_cleanup EXIT
}
e2e_cleanup() {
  local i pid
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$repo/scripts/services/keyring.sh" stop "$home/keyring" >/dev/null 2>&1 || true
  [ -n "${VAEL_E2E_KEEP:-}" ] || rm -rf "$e2e_scratch"
}

# Starts the secret store of the home at DIR (`home` when none is given).
e2e_start_keyring() {
  local dir="${1:-$home}"
  mkdir -p "$dir/keyring"
  eval "$("$repo/scripts/services/keyring.sh" start "$dir/keyring")"
}

# The destination of a plan in plans.json: the local folder PATH.
e2e_local_folder() {
  cat <<JSON
{
      "kind": "localFolder", "localPath": "$1",
      "volumeSubpath": "", "remoteHost": "", "remotePort": 22, "remoteUsername": "", "remotePath": "",
      "endpointURL": "", "region": "", "bucket": "", "accessKeyID": "", "cloudflareAccountID": "",
      "usePathStyleAddressing": false
    }
JSON
}

# Stores the vault passphrase read from standard input for the plan PLAN_ID.
e2e_store_passphrase() {
  secret-tool store --label="VaelBackup vault passphrase" \
    service com.zantheron.vaelbackup.secrets account "vault-passphrase:$1"
}

# Starts openbox, its output in LOG, and waits until it manages the display.
e2e_start_openbox() {
  local log="$1" pid attempt deadline
  for attempt in 1 2; do
    openbox >"$log" 2>&1 &
    pid=$!
    pids+=("$pid")
    deadline=$((SECONDS + 30))
    # Until it announces itself on the display, while its process lives.
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
      if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then pid=; break; fi
      sleep 0.2
    done
    [ -n "$pid" ] && return 0
    # Say what happened, then try once more: on a machine busy with other tests openbox can lose
    # its first start.
    echo "$e2e_label end-to-end: openbox did not come up on $DISPLAY (attempt $attempt):" >&2
    cat "$log" >&2 || true
    kill "${pids[-1]}" 2>/dev/null || true
  done
  fail "openbox did not start"
}

# Starts VaelBackup (`app`) with ARGUMENTS, its output in LOG; its process id in app_pid.
#   e2e_start_app LOG [ARGUMENTS…]
e2e_start_app() {
  local log="$1"; shift
  "$app" "$@" >"$log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
}

# The shown studio window: named as the program, and as wide as no tray icon or popup is.
studio_window() {
  local id
  for id in $(xdotool search --onlyvisible --name '^VaelBackup$' 2>/dev/null); do
    SHOWN_WIDTH=0  # stays 0 for a window gone since the search
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed 's/^/SHOWN_/')"
    if [ "$SHOWN_WIDTH" -ge 1000 ]; then echo "$id"; return 0; fi
  done
  return 1
}
found_window() { window="$(studio_window)"; }
# Waits for the studio window; its id in `window`.
e2e_wait_for_studio_window() { wait_for 30 found_window || fail "no studio window"; }

# Another shown window of the program (`app_pid`) than the studio's, at least MIN_WIDTH wide and
# MIN_HEIGHT high; its id on standard output.
#   e2e_other_window MIN_WIDTH [MIN_HEIGHT]
e2e_other_window() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    [ "$id" = "$window" ] && continue
    SHOWN_WIDTH=0 SHOWN_HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed 's/^/SHOWN_/')"
    if [ "$SHOWN_WIDTH" -ge "$1" ] && [ "$SHOWN_HEIGHT" -ge "${2:-0}" ]; then echo "$id"; return 0; fi
  done
  return 1
}

# The program's small windows, by size: the tray icon trayer embeds, the popup a click on it
# opens (356 wide, as tall as its plan rows) and the icon's menu. Each prints the first such
# window of `app_pid` whose width is within MIN..MAX and whose height is within MIN..MAX, or
# HEIGHT_MIN..HEIGHT_MAX when given.
#   app_window_sized MIN MAX [HEIGHT_MIN HEIGHT_MAX]
app_window_sized() {
  local min="$1" max="$2" hmin="${3:-$1}" hmax="${4:-$2}" id
  for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    SHOWN_WIDTH=0 SHOWN_HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed 's/^/SHOWN_/')"
    if [ "$SHOWN_WIDTH" -ge "$min" ] && [ "$SHOWN_WIDTH" -le "$max" ] && [ "$SHOWN_HEIGHT" -ge "$hmin" ] &&
       [ "$SHOWN_HEIGHT" -le "$hmax" ]; then echo "$id"; return 0; fi
  done
  return 1
}
found_tray_icon() { tray_icon="$(app_window_sized 8 64)"; }
found_tray_menu() { tray_menu="$(app_window_sized 40 250)"; }

# Right click on the tray icon, then Quit, the lower of the two items of the menu that opens.
quit_from_tray_menu() {
  wait_for 30 found_tray_icon || fail "no tray icon in the tray host"
  xdotool mousemove --window "$tray_icon" 8 8 click 3
  wait_for 30 found_tray_menu || fail "a right click on the tray icon opened no menu"
  eval "$(xdotool getwindowgeometry --shell "$tray_menu" | sed 's/^/MENU_/')"
  xdotool mousemove --window "$tray_menu" $((MENU_WIDTH / 2)) $((MENU_HEIGHT * 3 / 4)) click 1
}
