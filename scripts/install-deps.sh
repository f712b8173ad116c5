#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian's packages.
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ pkg-config ccache git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libicu-dev libssl-dev libsqlite3-dev sqlite3
  libcurl4-openssl-dev libpugixml-dev liblz4-dev libcpp-httplib-dev nettle-dev
  libsecret-1-dev libglib2.0-dev libsecret-tools
  libqrencode-dev libpng-dev zbar-tools
  gnome-keyring dbus dbus-daemon dbus-bin libglib2.0-bin python3 python3-dbus python3-gi
  avahi-daemon avahi-utils libavahi-client-dev iproute2 chromium rsync
  libgdk-pixbuf-2.0-dev webp-pixbuf-loader heif-gdk-pixbuf
  openssh-server openssh-client
  # A second SFTP server for the SFTP provider's tests: ProFTPD with its mod_sftp.
  proftpd-core proftpd-mod-crypto
  lsof util-linux procps psmisc cryptsetup-bin e2fsprogs btrfs-progs xdg-utils
  # The client the end-to-end sign-in's browser script reports the page with.
  curl
  clang libclang-rt-14-dev llvm lld
  libxcb1-dev libxcb-keysyms1-dev libxcb-xkb-dev xvfb xauth xdotool x11-xkb-utils gsettings-desktop-schemas
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins xclip
  # The desktop program's end-to-end test: a window manager and a tray host on the virtual display;
  # python3-dbusmock stands in for logind, hostnamed and the notification service in its tests.
  openbox trayer x11-utils python3-dbusmock
  # The desktop program's icons that the kit does not draw are Adwaita's symbolic SVGs.
  adwaita-icon-theme
  # DejaVu is the one family the pixel tests measure against; Noto covers every script the
  # language picker lists (CJK, Thai, Devanagari, Arabic, Hebrew and the rest).
  fonts-dejavu-core fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  libtesseract-dev libleptonica-dev tesseract-ocr-eng libopencv-core-dev libopencv-imgproc-dev
  # The peer the backup and restore benches time themselves against (local, SFTP and S3), and
  # GNU time, which gives their whole-process runs' peak memory.
  restic time
  # The locale definitions: the tests check number texts under a locale with a decimal comma.
  locales
  # The stacks scripts/run-test-batches.py prints of a test that ran out of time.
  gdb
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
  # The tests start ProFTPD on ports of their own; a system server the package may have started
  # on port 21 is no part of them.
  if [[ " ${missing[*]} " == *" proftpd-core "* ]] && [ -f /run/proftpd.pid ]; then
    $SUDO kill "$(cat /run/proftpd.pid)" 2>/dev/null || true
  fi
else
  echo "install-deps: all Debian packages present"
fi

# Turkish, the program's second language, writes a decimal comma: texts that must keep a point
# are tested under it.
if ! locale -a 2>/dev/null | grep -qi '^tr_TR\.utf-\?8$'; then
  $SUDO localedef -i tr_TR -f UTF-8 tr_TR.UTF-8 || echo "install-deps: the tr_TR.UTF-8 locale could not be made"
fi

# The LZFSE reference library is codec-bench's yardstick for our decoder (the bench builds without
# it). Where the configured release has no liblzfse-dev (Debian 12), the two packages come from
# the next release, whose library needs only libc: downloaded by apt through a private source list
# on the mirror this machine already uses (the system's apt configuration stays as it is) and
# installed with dpkg. A failure here only costs the bench its comparison.
install_reference_lzfse() {
  if dpkg-query -W -f='${Status}' liblzfse-dev 2>/dev/null | grep -q "install ok installed"; then return 0; fi
  if apt-cache policy liblzfse-dev 2>/dev/null | grep -q "Candidate: [0-9]"; then
    $SUDO apt-get install -y -qq --no-install-recommends liblzfse-dev
    return
  fi
  local codename mirror tmp
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  mirror="$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
    awk -v release="$codename" '$2 == release { print $1; exit }')"
  [ -n "$mirror" ] || return 1
  tmp="$(mktemp -d)"
  chmod 755 "$tmp"
  mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" >"$tmp/sources.list"
  local apt_options=(-o "Dir::Etc::SourceList=$tmp/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$tmp/lists" -o "Dir::Cache=$tmp/cache" -o APT::Sandbox::User=root)
  local status=1
  if apt-get -qq "${apt_options[@]}" update &&
     (cd "$tmp" && apt-get -qq "${apt_options[@]}" download liblzfse1 liblzfse-dev) &&
     $SUDO dpkg -i "$tmp"/liblzfse1_*.deb "$tmp"/liblzfse-dev_*.deb >/dev/null; then
    status=0
  fi
  rm -rf "$tmp"
  return $status
}
install_reference_lzfse || echo "install-deps: LZFSE reference library not installed; codec-bench skips its comparison"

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

# playwright-core (the browser driver without bundled browsers), pinned, for the LAN portal's page
# tests in Debian's chromium; skipped when already there.
if [ ! -f "$tools_dir/node_modules/playwright-core/package.json" ] ||
   ! grep -q '"version": "1.66.0"' "$tools_dir/node_modules/playwright-core/package.json"; then
  echo "install-deps: installing playwright-core 1.66.0 into $tools_dir"
  mkdir -p "$tools_dir"
  npm install --prefix "$tools_dir" --no-audit --no-fund --loglevel=error playwright-core@1.66.0
fi
