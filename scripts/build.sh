#!/usr/bin/env bash
# Configures and builds the project. BUILD_DIR picks the build folder (default: build);
# any arguments go to `cmake --build` (for example --target VaelKitTests).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
jobs="$(nproc)"
# clang by default, as for the sanitizer builds: it compiles the project in a little over half the
# processor time of g++ and gives programs as fast. CC and CXX, when set, choose otherwise.
export CC="${CC:-clang}" CXX="${CXX:-clang++}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-}
fi
cmake --build "$BUILD_DIR" -j "$jobs" "$@"
