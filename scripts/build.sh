#!/usr/bin/env bash
# Configures and builds the project. BUILD_DIR picks the build folder (default: build);
# any arguments go to `cmake --build` (for example --target VaelKitTests).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
jobs="$(nproc)"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-}
fi
cmake --build "$BUILD_DIR" -j "$jobs" "$@"
