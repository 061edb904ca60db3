#!/usr/bin/env bash
# Installs what is needed, builds the programs and their libraries (not the
# tests: scripts/test.sh builds those), and starts the gateway on the default
# data directory ($ZINT_DATA_DIR, else /var/lib/zint). Stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh programs
export ZINT_DATA_DIR="${ZINT_DATA_DIR:-/var/lib/zint}"
mkdir -p "$ZINT_DATA_DIR"
exec build/bin/orviks
