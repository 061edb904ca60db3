#!/usr/bin/env bash
# Installs what is needed, builds everything, and runs every test (unit and
# black-box). Arguments go to ctest, e.g. scripts/test.sh -j2 or
# scripts/test.sh -L blackbox or scripts/test.sh -R test_smpp_link.
# Each black-box test runs in namespaces of its own (scripts/isolated): as
# root they run side by side; otherwise one after the other.
#
# Black-box tests mostly wait (for the programs, their timers and peers), so
# ctest runs two jobs a core and at least eight, or ZINT_TEST_WIDTH jobs a
# core when that is set; the tests that compute (the GoogleTest entries) each
# hold a core of the resource file written here, so no more of them run at
# once than there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd build
cores=$(nproc)
jobs=$(( 2 * cores > 8 ? 2 * cores : 8 ))
[ -z "${ZINT_TEST_WIDTH:-}" ] || jobs=$((cores * ZINT_TEST_WIDTH))
cat >cores.json <<JSON
{"version": {"major": 1, "minor": 0},
 "local": [{"cores": [{"id": "0", "slots": $cores}]}]}
JSON
ctest --output-on-failure -j"$jobs" --resource-spec-file cores.json \
  --timeout 900 "$@"
