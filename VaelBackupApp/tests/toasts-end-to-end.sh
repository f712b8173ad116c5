#!/usr/bin/env bash
# The studio's toasts end to end: VaelBackup on a virtual X display with openbox and a temporary
# home holding two plans whose destinations cannot exist. xdotool presses "Run" on both rows of the
# dashboard: the two failures' toasts stack at the window's foot, neither in place of the other.
# With the pointer moved over the strip they take, where the rows they talk about may lie, both
# move to the top of the content and stay there while the pointer moves on; over them again, they
# go back to the foot.
# Pictures: toasts-e2e.png (stacked at the foot), toasts-e2e-pointer.png (moved off the pointer).
#   toasts-end-to-end.sh VAELBACKUP_APP VAELBACKUP_CLI DESKTOP_PROBE ARTIFACTS
# Exits 77 (skipped) when a tool is missing, unless VAEL_REQUIRE_SERVICES=1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="${1:?VaelBackup}" cli="${2:?vaelbackup}" probe="${3:?desktop-probe}" artifacts="${4:?artifacts folder}"
e2e_label="toasts"
source "$here/desktop-e2e-common.sh"
e2e_enter_session "Xvfb openbox xdotool xprop dbus-run-session gnome-keyring-daemon python3" "$@"

e2e_on_failure() { cat "$home/app.log" >&2 2>/dev/null || true; }

home="$(mktemp -d "${TMPDIR:-/tmp}/vael-toasts-e2e-XXXXXX")"
e2e_use_home "$home"
e2e_clean_up_on_exit "$home"
mkdir -p "$artifacts"
e2e_start_keyring

step "writing the plans"
source="$home/source" config="$XDG_DATA_HOME/VaelBackup"
mkdir -p "$source" "$config"
echo "notes" >"$source/notes.txt"
# Each vault folder would have to be made inside a regular file, a file of its own so that the two
# failures differ (the same message twice is one toast): the runs fail at once.
echo "x" >"$home/blocker-one"
echo "x" >"$home/blocker-two"
plan() {
  cat <<JSON
  {
    "id": "$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)",
    "name": "$1",
    "sourcePaths": ["$source"],
    "encryptionEnabled": false,
    "schedule": "manual",
    "destination": $(e2e_local_folder "$home/$2/vault")
  }
JSON
}
printf '[\n%s,\n%s\n]\n' "$(plan "Broken One" blocker-one)" "$(plan "Broken Two" blocker-two)" >"$config/plans.json"
cat >"$config/settings.json" <<JSON
{ "showNotifications": false, "minimumFreeSpaceGB": 0 }
JSON

step "starting openbox and VaelBackup"
e2e_start_openbox "$home/openbox.log"
e2e_start_app "$home/app.log"
e2e_wait_for_studio_window
eval "$(xdotool getwindowgeometry --shell "$window")"

# The header's "Back Up Now" is the pill nearest the top right; below it, in the dashboard's column,
# come the health card's "Add Plan" and then one "Run" per plan row.
located_header() { read -r header_x header_y < <("$probe" primary "$window"); }
wait_for 20 located_header || fail "no header in the studio window"
content_top=$((header_y + 30))
located_runs() {
  mapfile -t dashboard_pills < <("$probe" pills "$window" 225 "$content_top" $((WIDTH - 225)) $((HEIGHT - content_top)))
  [ "${#dashboard_pills[@]}" -ge 3 ]
}
wait_for 20 located_runs || fail "the dashboard shows no two Run buttons: ${dashboard_pills[*]:-none}"
# The rows move as the health card's tips change with each run: found again before each press.
press_run() {
  local x y
  located_runs || fail "the dashboard lost its Run buttons: ${dashboard_pills[*]:-none}"
  read -r x y _ <<<"${dashboard_pills[$1]}"
  xdotool mousemove --window "$window" "$x" "$y" click 1
}

failures() {
  python3 - "$config/history.json" <<'PY'
import json, sys
try:
    records = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    records = []
print(sum(1 for r in records if r.get("status") == "failed"))
PY
}

step "running both plans"
ran() { [ "$(failures)" -ge "$1" ]; }
press_run 1
wait_for 30 ran 1 || fail "the first plan recorded no failure"
# A press while the first run still finishes is refused: pressed again until the second runs.
for attempt in 1 2 3; do
  press_run 2
  wait_for 10 ran 2 && break
done
ran 2 || fail "the second plan recorded no failure"

# The foot of the window and the top of the content, in the middle of the window where the toasts
# lie (the dashboard's cards keep their own red marks near their edges). The toasts are told by
# their red symbols: one band of danger pixels per failure's toast. What counts is what moves
# between the two strips.
strip_height=170
bands() { "$probe" rows "$window" $((WIDTH / 2 - 300)) "$1" 600 "$strip_height" danger | wc -l; }
foot_top=$((HEIGHT - strip_height - 4))
top_bands=0 foot_bands=0
measure() { top_bands="$(bands "$content_top")"; foot_bands="$(bands "$foot_top")"; }

step "the two failures stacked at the foot"
# The pointer rests over the middle of the content, away from the foot.
xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2))
settled_at_foot() { measure; [ "$foot_bands" -ge 2 ]; }
wait_for 30 settled_at_foot || fail "no two toasts at the foot: $foot_bands red bands there"
sleep 1
measure
at_foot_top="$top_bands" at_foot_foot="$foot_bands"
"$probe" picture "$window" "$artifacts/toasts-e2e.png"

# Below the lowest toast, within the strip they take: over what they cover, not on a toast.
step "the pointer at the foot: the toasts move to the top"
xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT - 6))
moved_up() { measure; [ "$top_bands" -ge $((at_foot_top + 2)) ] && [ "$foot_bands" -le $((at_foot_foot - 2)) ]; }
wait_for 30 moved_up ||
  fail "the toasts stayed under the pointer: top $at_foot_top -> $top_bands, foot $at_foot_foot -> $foot_bands red bands"
"$probe" picture "$window" "$artifacts/toasts-e2e-pointer.png"

step "the pointer moves on: the toasts stay at the top"
xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2))
sleep 1
measure
[ "$top_bands" -ge $((at_foot_top + 2)) ] || fail "the toasts left the top with the pointer away: $top_bands red bands"

step "the pointer over them at the top: the toasts go back to the foot"
xdotool mousemove --window "$window" $((WIDTH / 2)) $((content_top + 4))
back_down() { measure; [ "$top_bands" -le "$at_foot_top" ] && [ "$foot_bands" -ge "$at_foot_foot" ]; }
wait_for 30 back_down || fail "the toasts did not come back: top $top_bands, foot $foot_bands red bands"
kill -0 "$app_pid" 2>/dev/null || fail "the program died"

step "passed; pictures in $artifacts"
