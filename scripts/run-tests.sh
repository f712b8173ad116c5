#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test, with the real services
# (secret store on a private D-Bus, sshd and the S3 test server on 127.0.0.1) started for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
export VAEL_REQUIRE_SERVICES=1
# Many tests spend their time waiting (on child processes, the test servers, the X server), so on
# a small machine a few more run side by side than there are cores.
jobs="$(nproc)"
[ "$jobs" -ge 4 ] || jobs=4
exec scripts/with-services.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs" "$@"
