#!/usr/bin/env bash
# Configures and builds the project. BUILD_DIR picks the build folder (default: build);
# any arguments go to `cmake --build` (for example --target VaelKitTests).
#
# Every build these scripts make (the README's commands and CI alike) has one configuration:
# clang, which compiles the project in a little over half the processor time of g++, with each
# target's sources compiled in batches (VAEL_UNITY_BUILD) and line tables for backtraces, so CI
# tests exactly the programs a user builds. CC, CXX and CMAKE_ARGS change it for a build folder
# configured anew: a developer's incremental build may want -DVAEL_UNITY_BUILD=OFF, and
# -DVAEL_UNITY_BUILD=OFF -DVAEL_PRECOMPILE_HEADERS=OFF compiles every source on its own includes.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
export CC="${CC:-clang}" CXX="${CXX:-clang++}"
# Clones in other folders reuse each other's compiled objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
jobs="$(nproc)"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DVAEL_UNITY_BUILD=ON -DVAEL_DEBUG_INFO=-g1 ${CMAKE_ARGS:-}
fi
cmake --build "$BUILD_DIR" -j "$jobs" "$@"
