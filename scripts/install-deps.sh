#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  libssl-dev libsqlite3-dev libpq-dev libgtest-dev libgmock-dev
  postgresql sqlite3
  python3 python3-pytest
  openssl curl netcat-openbsd tinyproxy
  tshark socat
  libwbxml2-utils
  python3-mido
  iproute2 util-linux strace e2fsprogs
  fuse3 libfuse3-dev
  clang libclang-rt-14-dev
  imagemagick python3-phonenumbers media-types
  chromium libxml2-utils faketime
  python3-zeep python3-lxml
  # route workers: the Digest server of their tests, watches of QUIBIN
  lighttpd inotify-tools
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm: Debian's packages, unless a Node.js with its own npm is
# already installed (the two conflict).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get install -y -qq "${missing[@]}"
fi

# Node peers used by the black-box tests and benchmarks (SMPP peer).
if [ -f tools/node/package.json ]; then
  # Installed again whenever the lock file lists what node_modules lacks.
  (cd tools/node && { cmp -s package-lock.json node_modules/.zint-package-lock.json ||
    { { npm ci --no-audit --no-fund --silent || npm install --no-audit --no-fund --silent; } &&
      cp package-lock.json node_modules/.zint-package-lock.json; }; })
fi
