#!/usr/bin/env bash
# Configures and builds into build/: everything, or only the named targets
# (scripts/build.sh programs: the programs and the libraries they load).
set -euo pipefail
cd "$(dirname "$0")/.."
# Ninja: it starts the compilers at once and keeps every core busy, where
# make spends CPU of its own walking its recursive makefiles. A build folder
# made by another generator is made again.
if [ -f build/CMakeCache.txt ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' build/CMakeCache.txt; then
  echo "build/ was made by another generator: making it again with Ninja" >&2
  rm -rf build
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build build -j"$(nproc)" "${targets[@]}"
