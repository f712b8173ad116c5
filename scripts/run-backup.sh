#!/usr/bin/env bash
# The main job: installs what the project needs, builds everything, and backs a folder up into a
# local vault. SOURCE (default: this repository) is backed up into VAULT (default: a new folder
# under /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
SOURCE="${SOURCE:-$PWD}"
VAULT="${VAULT:-$(mktemp -d "${TMPDIR:-/tmp}/vael-vault-XXXXXX")}"
if [ -x "$BUILD_DIR/bench/vault-bench" ]; then
  echo "run-backup: vaelbackup cannot run a backup yet; sealing $SOURCE into the vault $VAULT with vault-bench"
  exec "$BUILD_DIR/bench/vault-bench" "$SOURCE" "$VAULT"
else
  echo "run-backup: everything is built; the backup program is not part of the build yet"
fi
