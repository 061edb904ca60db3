#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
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
  # Mail peers of the relay's SMTP tests (postfix installed unconfigured, so
  # no system mail server starts).
  postfix dnsmasq-base swaks python3-aiosmtpd python3-dnspython
  # the POP3 client of the relay's POP3 tests
  mpop
  # route workers: the Digest server of their tests, watches of QUIBIN
  lighttpd inotify-tools
)
# Handset adaptation: SoX, the AMR-NB codec library of the converter program,
# ffprobe and rdflib to read what the relay sends, kannel's bearerbox and
# wapbox as a push proxy gateway (tests start their own; its service is not
# started at install).
packages+=(sox libopencore-amrnb-dev python3-rdflib ffmpeg kannel)
# vadrin's dial-up connections: pppd (the tests run only its failure roads).
packages+=(ppp)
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
  # Another install running on the machine holds the package manager's
  # locks: wait for them, at most 10 minutes, instead of failing at once.
  # debconf's own database is locked while that install configures its
  # packages: try again every 5 s, as long.
  apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"; }
  preseed() {
    local tries=120
    until echo "$1" | $SUDO debconf-set-selections 2>/dev/null; do
      tries=$((tries - 1))
      [ "$tries" -gt 0 ] || { echo "$1" | $SUDO debconf-set-selections; return; }
      sleep 5
    done
  }
  apt_get update -qq
  preseed "wireshark-common wireshark-common/install-setuid boolean false"
  preseed "postfix postfix/main_mailer_type select No configuration"
  apt_get install -y -qq "${missing[@]}"
fi

# Node peers used by the black-box tests and benchmarks (SMPP peer).
if [ -f tools/node/package.json ]; then
  # Installed again whenever the lock file lists what node_modules lacks.
  (cd tools/node && { cmp -s package-lock.json node_modules/.zint-package-lock.json ||
    { { npm ci --no-audit --no-fund --silent || npm install --no-audit --no-fund --silent; } &&
      cp package-lock.json node_modules/.zint-package-lock.json; }; })
fi

# kannel: the tests start their own bearerbox and wapbox on their own
# configuration, so the packaged service is stopped and kept from starting.
if [ -x /etc/init.d/kannel ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO /etc/init.d/kannel stop >/dev/null 2>&1 || true
  $SUDO update-rc.d kannel disable >/dev/null 2>&1 || true
fi
