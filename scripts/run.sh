#!/usr/bin/env bash
# Installs what is needed, builds the programs and their libraries (not the
# tests: scripts/test.sh builds those), lays the example files the relay's
# pages link to into the data directory (scripts/install-examples.sh; an
# operator's own files stay), and starts the gateway and the relay on the
# default data directory ($ZINT_DATA_DIR, else /var/lib/zint). Ctrl+C stops
# both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh programs
export ZINT_DATA_DIR="${ZINT_DATA_DIR:-/var/lib/zint}"
mkdir -p "$ZINT_DATA_DIR"
scripts/install-examples.sh "$ZINT_DATA_DIR"
build/bin/orviks &
gateway=$!
build/bin/quib &
relay=$!
# Background programs of a script ignore SIGINT, so Ctrl+C is passed on as
# SIGTERM, on which each program shuts down in order. A raised
# ConfigurationUpdateTriggerRestart stops both programs (each watches it),
# and this script then ends: it restarts nothing, so start it again (or let
# a service manager do so) to run with the new settings. A program that
# ends for any other reason leaves the other running until Ctrl+C.
trap 'kill -TERM "$gateway" "$relay" 2>/dev/null || true' INT TERM
status=0
for pid in "$gateway" "$relay"; do
  # A wait cut short by the trap is taken up again until the program ends.
  while kill -0 "$pid" 2>/dev/null; do
    wait "$pid" && code=0 || code=$?
    if ! kill -0 "$pid" 2>/dev/null; then [ "$code" -eq 0 ] || status=$code; fi
  done
done
exit "$status"
