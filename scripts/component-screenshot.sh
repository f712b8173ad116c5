#!/usr/bin/env bash
# Runs the component demo on a virtual X display and saves a picture of its window.
#   scripts/component-screenshot.sh [demo-program] [output.png]
# Defaults: build/VaelKitUI/vaelkit-component-demo and build/artifacts/components.png.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
demo="${1:-$BUILD_DIR/VaelKitUI/vaelkit-component-demo}"
output="${2:-$BUILD_DIR/artifacts/components.png}"
[ -x "$demo" ] || { echo "no demo program at $demo (build the vaelkit-component-demo target)" >&2; exit 1; }
mkdir -p "$(dirname "$output")"
rm -f "$output"
# Under LeakSanitizer, only the system libraries' own leaks are let through.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$PWD/scripts/component-screenshot.lsan.supp"
# A display of its own, so parallel test runs do not collide; the screen is tall enough
# for the whole window.
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
  "$(dirname "$0")/xvfb-session.sh" --screen 1280x2000x24 "$demo" --screenshot "$output"
[ -s "$output" ] || { echo "no picture was written to $output" >&2; exit 1; }
echo "$output"
