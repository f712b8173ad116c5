#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian's packages.
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ pkg-config ccache git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libicu-dev libssl-dev libsqlite3-dev sqlite3
  libcurl4-openssl-dev libpugixml-dev liblz4-dev libcpp-httplib-dev
  libsecret-1-dev libglib2.0-dev libsecret-tools
  libqrencode-dev libpng-dev zbar-tools
  gnome-keyring dbus dbus-daemon
  openssh-server openssh-client
  lsof util-linux procps psmisc cryptsetup-bin e2fsprogs xdg-utils
  clang
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "install-deps: all Debian packages present"
fi

# Node.js and npm run the S3 test server; a machine that ships Node.js without npm gets Debian's.
if ! command -v node >/dev/null 2>&1; then
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
elif ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -qq --no-install-recommends npm
fi

# The S3 test server, pinned, into the (gitignored) build tree; skipped when already there.
tools_dir="${VAEL_TOOLS_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/test-tools}"
if [ ! -x "$tools_dir/node_modules/.bin/s3rver" ] ||
   ! grep -q '"version": "3.7.1"' "$tools_dir/node_modules/s3rver/package.json" 2>/dev/null; then
  echo "install-deps: installing s3rver 3.7.1 into $tools_dir"
  mkdir -p "$tools_dir"
  npm install --prefix "$tools_dir" --no-audit --no-fund --loglevel=error s3rver@3.7.1
fi
