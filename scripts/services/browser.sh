#!/usr/bin/env bash
# Test "service": Debian's chromium and the pinned playwright-core (scripts/install-deps.sh) for
# the LAN portal's page tests. Nothing runs in the background; each test starts its own headless
# browser. `start STATE_DIR` prints the export lines when both are there.
set -euo pipefail
cmd="${1:-}"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
modules="${VAEL_TOOLS_DIR:-$repo/build/test-tools}/node_modules"
case "$cmd" in
  start)
    if ! command -v node >/dev/null || [ ! -f "$modules/playwright-core/package.json" ] || [ ! -x /usr/bin/chromium ]; then
      echo "browser.sh: node, playwright-core or chromium is missing; portal page tests will be skipped" >&2
      exit 0
    fi
    echo "export VAEL_TEST_PLAYWRIGHT_DIR=$modules"
    echo "export VAEL_TEST_CHROMIUM=/usr/bin/chromium"
    ;;
  stop) ;;
  *) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
