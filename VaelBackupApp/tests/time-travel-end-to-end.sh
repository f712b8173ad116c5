#!/usr/bin/env bash
# The Time-Travel tab end to end, as a user meets it: a plan is backed up twice with `vaelbackup`,
# one line of a text file changed between the two runs; VaelBackup runs on a virtual X display with
# a window manager, a private session bus and its own secret store. xdotool opens the Time-Travel
# tab, chooses the older snapshot, ticks the file and gives "Restore (1)…" a folder through the
# folder chooser: the restored file holds the older text. The file's History button then opens the
# version-history sheet, whose diff shows exactly one line removed and one added, in that order.
# Then one byte of one clip's chunk file is flipped and another clip's chunk file deleted: "Restore
# All…" of the snapshot brings back every other file and the history says the restore was partial,
# naming both clips; the Overview shows the plan's vault damaged in red until a run started by a
# "vaelbackup://run" hand-off stores both chunks again, and `vaelbackup verify --deep` agrees.
# Pictures of the tab, the sheet and the Overview go to ARTIFACTS.
#   time-travel-end-to-end.sh VAELBACKUP_APP VAELBACKUP_CLI DESKTOP_PROBE ARTIFACTS
# Exits 77 (skipped) when a tool is missing, unless VAEL_REQUIRE_SERVICES=1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="${1:?VaelBackup}" cli="${2:?vaelbackup}" probe="${3:?desktop-probe}" artifacts="${4:?artifacts folder}"
e2e_label="time-travel"
source "$here/desktop-e2e-common.sh"
e2e_enter_session "Xvfb openbox xdotool xprop dbus-run-session gnome-keyring-daemon secret-tool" "$@"

e2e_on_failure() {
  [ -n "${window:-}" ] && "$probe" picture "$window" "$artifacts/time-travel-failure.png" 2>/dev/null || true
  cat "$home/openbox.log" "$home/app.log" >&2 2>/dev/null || true
}

home="$(mktemp -d "${TMPDIR:-/tmp}/vael-tt-e2e-XXXXXX")"
e2e_use_home "$home"
e2e_clean_up_on_exit "$home"
mkdir -p "$artifacts"
e2e_start_keyring

step "writing the plan"
source="$home/Project" vault="$home/vault" config="$XDG_DATA_HOME/VaelBackup"
mkdir -p "$source" "$config"
printf 'alpha\nbeta\ngamma\ndelta\nepsilon\n' >"$source/notes.txt"
# A second source, listed after the first, of clips of one chunk each: clip-2's is damaged later
# and clip-5's lost.
clips="$home/Videos"
mkdir -p "$clips"
for i in 1 2 3 4 5 6; do head -c $((20 * 1024)) /dev/urandom >"$clips/clip-$i.bin"; done
cp "$source/notes.txt" "$home/notes-first.txt"
plan_id="$(tr 'a-z' 'A-Z' </proc/sys/kernel/random/uuid)"
cat >"$config/plans.json" <<JSON
[
  {
    "id": "$plan_id",
    "name": "Time Travel E2E",
    "sourcePaths": ["$source", "$clips"],
    "encryptionEnabled": true,
    "schedule": "manual",
    "destination": $(e2e_local_folder "$vault")
  }
]
JSON
cat >"$config/settings.json" <<JSON
{ "showNotifications": false, "minimumFreeSpaceGB": 0 }
JSON
printf '%s' "tt-e2e passphrase 4711" | e2e_store_passphrase "$plan_id"

step "backing up twice, one line changed between the runs"
"$cli" run "Time Travel E2E" >"$home/run1.log" 2>&1 || { cat "$home/run1.log" >&2; fail "the first run failed"; }
snapshot_count() {
  "$cli" snapshots "Time Travel E2E" --json | /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)))'
}
# Snapshot ids carry the second of their run: the second run waits for the next one.
first_second="$(date +%s)"
next_second() { [ "$(date +%s)" -gt "$first_second" ]; }
wait_for 5 next_second
sed -i 's/^gamma$/GAMMA changed/' "$source/notes.txt"
"$cli" run "Time Travel E2E" >"$home/run2.log" 2>&1 || { cat "$home/run2.log" >&2; fail "the second run failed"; }
[ "$(snapshot_count)" = 2 ] || fail "vaelbackup snapshots does not list two snapshots"

step "starting openbox and VaelBackup"
e2e_start_openbox "$home/openbox.log"
e2e_start_app "$home/app.log"
e2e_wait_for_studio_window
located() { read -r button_x button_y < <("$probe" primary "$window"); }
wait_for 60 located || fail "no primary button in the studio window"
eval "$(xdotool getwindowgeometry --shell "$window")"
# Places in the window, from the bottom of its header (the header's middle is the button's): the
# sidebar's rows 34 points high and 6 apart; then, from the middle of the tab's top bar, the
# timeline's cards 8 apart and the file list's first row. The tab's top bar lies below the
# progress banner's place, whose height is the window's own.
header_bottom=$((button_y + 27))

step "opening the Time-Travel tab"
xdotool mousemove --window "$window" 112 $((header_bottom + 110)) click 1
# "Restore All…", the bright pill of the tab's top bar, shows once a snapshot is selected.
top_bar_restore() {
  read -r restore_x restore_y < <("$probe" primary "$window" 234 "$header_bottom" $((WIDTH - 244)) 200)
}
wait_for 60 top_bar_restore || fail "the Time-Travel tab shows no restore button"
bar_middle="$restore_y"

step "choosing the older snapshot"
# The newest card is selected and carries the action row; the older one sits below it. A chosen
# card wears the accent colour on its border.
xdotool mousemove --window "$window" 373 $((bar_middle + 242)) click 1
older_chosen() { [ "$("$probe" count "$window" 249 $((bar_middle + 182)) 3 50 accent)" -gt 20 ]; }
wait_for 30 older_chosen || fail "the older snapshot's card was not chosen"

step "opening the source folder and ticking the file"
row_y=$((bar_middle + 140))
xdotool mousemove --window "$window" 700 "$row_y" click 1
# The file row's History button is drawn in the warning colour; a folder row has none.
history_x=$((WIDTH - 232))
file_row_shown() { [ "$("$probe" count "$window" $((history_x - 10)) $((row_y - 10)) 20 20 warning)" -gt 5 ]; }
wait_for 30 file_row_shown || fail "the folder did not open on its file"
xdotool mousemove --window "$window" 562 "$row_y" click 1
ticked() { [ "$("$probe" count "$window" 552 $((row_y - 10)) 20 20 accent)" -gt 50 ]; }
wait_for 30 ticked || fail "the file's checkbox did not tick"
wait_for 30 top_bar_restore || fail "no restore button with a file ticked"
"$probe" picture "$window" "$artifacts/time-travel-e2e.png"

# Presses the top bar's restore button (named BUTTON in a failure) and gives the folder chooser FOLDER.
restore_into() {
  mkdir -p "$1"
  xdotool mousemove --window "$window" "$restore_x" "$restore_y" click 1
  chooser="$(timeout 60 xdotool search --sync --onlyvisible --name 'Choose a destination folder' | head -n1)" ||
    fail "\"$2\" opened no folder chooser"
  xdotool windowactivate --sync "$chooser"
  xdotool type --delay 5 "$1"
  xdotool key Return
}

step "restoring the older version into a chosen folder"
restore_into "$home/restored" "Restore (1)…"
restored="$home/restored/Project/notes.txt"
wait_for 60 test -s "$restored" || fail "nothing was restored into the chosen folder"
# The restore ends by opening the folder it restored into, after the file is in place: the next
# click comes once the program is done with it, and the row it aims at is drawn again.
wait_for 60 e2e_opened "$home/restored" || fail "the restore did not end by opening its folder"
wait_for 30 file_row_shown || fail "the file's row is gone after the restore"
cmp -s "$restored" "$home/notes-first.txt" || fail "the restored file is not the older version: $(cat "$restored")"
[ "$(find "$home/restored" -type f | wc -l)" = 1 ] || fail "more than the ticked file was restored"
# The ticked file unticked again, for the whole snapshot later.
xdotool mousemove --window "$window" 562 "$row_y" click 1
unticked() { [ "$("$probe" count "$window" 552 $((row_y - 10)) 20 20 accent)" -le 50 ]; }
wait_for 10 unticked || fail "the file's checkbox did not untick"

step "opening the file's version history"
xdotool mousemove --window "$window" "$history_x" "$row_y" click 1
found_sheet() {
  local id
  id="$(e2e_other_window 840 560)" && sheet="$id"
}
wait_for 60 found_sheet || fail "History opened no version-history sheet"
eval "$(xdotool getwindowgeometry --shell "$sheet" | sed 's/^/SHEET_/')"
# The diff of the two newest revisions loads on its own. Below the pickers, only a line's sign is
# drawn in the danger ("-") or success ("+") colour: one band of each, the removed line directly
# above the added one.
diff_bands() { "$probe" rows "$sheet" 300 125 $((SHEET_WIDTH - 300)) $((SHEET_HEIGHT - 135)) "$1"; }
diff_loaded() { [ -n "$(diff_bands danger)" ]; }
wait_for 60 diff_loaded || fail "the sheet shows no removed line"
"$probe" picture "$sheet" "$artifacts/version-history-e2e.png"
removed="$(diff_bands danger)" added="$(diff_bands success)"
[ "$(printf '%s\n' "$removed" | wc -l)" = 1 ] || fail "the diff removes more than one line (rows at $removed)"
[ -n "$added" ] && [ "$(printf '%s\n' "$added" | wc -l)" = 1 ] || fail "the diff adds not exactly one line ($added)"
gap=$((added - removed))
[ "$gap" -gt 10 ] && [ "$gap" -lt 40 ] || fail "the added line is not right under the removed one ($removed, $added)"

step "closing the sheet with Escape"
xdotool windowactivate --sync "$sheet" key Escape
sheet_gone() { ! xdotool getwindowgeometry "$sheet" >/dev/null 2>&1 || ! found_sheet; }
wait_for 30 sheet_gone || fail "Escape did not close the sheet"

step "damaging one chunk and losing another"
chunk_of() { printf '%s/chunks/%s/%s.vbc' "$vault" "$(sha256sum "$1" | cut -c1-2)" "$(sha256sum "$1" | cut -c1-64)"; }
damaged="$(chunk_of "$clips/clip-2.bin")" lost="$(chunk_of "$clips/clip-5.bin")"
[ -f "$damaged" ] && [ -f "$lost" ] || fail "the clips' chunk files are not where their content names them"
byte="$(od -An -tu1 -j 100 -N1 "$damaged" | tr -d ' ')"
printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$damaged" bs=1 seek=100 conv=notrunc status=none
rm "$lost"

step "restoring the whole snapshot past the damage"
wait_for 10 top_bar_restore || fail "no Restore All button"
restore_into "$home/all" "Restore All…"
history_says() {
  /usr/bin/python3 - "$config/history.json" "$1" <<'PY'
import json, sys
newest = json.load(open(sys.argv[1]))[0]
sys.exit(0 if eval(sys.argv[2], {}, {"r": newest}) else 1)
PY
}
partial_restore() {
  history_says 'r.get("operation") == "restore" and r["status"] == "partialWarnings"' 2>/dev/null
}
wait_for 30 partial_restore || fail "the history has no partial restore"
history_says '"2 files could not be restored: Videos/clip-2.bin, Videos/clip-5.bin" in r["summaryMessage"]' ||
  fail "the history does not name the two damaged clips: $(cat "$config/history.json")"
for i in 1 3 4 6; do
  cmp -s "$home/all/Videos/clip-$i.bin" "$clips/clip-$i.bin" || fail "clip-$i was not restored whole"
done
cmp -s "$home/all/Project/notes.txt" "$home/notes-first.txt" || fail "notes.txt was not restored"
[ ! -e "$home/all/Videos/clip-2.bin" ] && [ ! -e "$home/all/Videos/clip-5.bin" ] ||
  fail "a damaged clip was written"

step "the Overview shows the damage in red"
xdotool mousemove --window "$window" 112 $((header_bottom + 30)) click 1
# The plan's row, right of its name, below the score card (one tip line taller while the damage is
# known) and the figure tiles; the error toast of the restore stays below it at the window's foot.
content_danger() { "$probe" count "$window" 560 $((header_bottom + 330)) $((WIDTH - 580)) 120 danger; }
shows_damage() { [ "$(content_danger)" -gt 40 ]; }
wait_for 20 shows_damage || fail "the Overview shows nothing in red for the damaged vault"
"$probe" picture "$window" "$artifacts/dashboard-damaged-e2e.png"
# Read whole first: grep -q stops reading at its match, and under pipefail the status command's
# next write into the closed pipe would fail the line.
status_text="$("$cli" status)" || fail "vaelbackup status failed"
grep -q "2 missing or damaged chunks found in its vault" <<<"$status_text" || fail "the score's tips say nothing of the damage: $status_text"

step "a run started by a hand-off mends it"
timeout 30 "$app" 'vaelbackup://run?plan=Time%20Travel%20E2E' || fail "the run hand-off did not hand over"
mended() { history_says 'r.get("operation") is None and "mended 2 damaged chunks" in r["summaryMessage"]' 2>/dev/null; }
wait_for 60 mended || fail "no run mended the two chunks: $(head -c 600 "$config/history.json")"
history_says 'r["status"] == "succeeded"' || fail "the mending run did not succeed"
shows_no_damage() { [ "$(content_danger)" -le 40 ]; }
wait_for 20 shows_no_damage || fail "the Overview still shows red after the run"
"$probe" picture "$window" "$artifacts/dashboard-mended-e2e.png"
vault_free() { ! test -e "$vault/lock.json"; }
wait_for 30 vault_free || fail "the run did not let go of the vault"
"$cli" verify "Time Travel E2E" --deep >"$home/verify.log" 2>&1 || { cat "$home/verify.log" >&2; fail "the vault does not audit healthy after the run"; }
step "passed; pictures in $artifacts"
