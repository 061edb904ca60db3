#!/usr/bin/env bash
# Installs what is needed, builds everything, and runs every test (unit and
# black-box). Arguments go to ctest, e.g. scripts/test.sh -j2 or
# scripts/test.sh -L blackbox or scripts/test.sh -R test_smpp_link.
# Each black-box test runs in namespaces of its own (scripts/isolated): as
# root they run side by side; otherwise one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 900 "$@"
