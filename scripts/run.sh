#!/usr/bin/env bash
# Builds orza-hash (once) and runs it with the given arguments: no arguments runs the default
# job, a basic table of 1,000,000 random pairs checked against a host reference.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ORZA_BUILD_DIR:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" > /dev/null
fi
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" --target orza-hash > /dev/null
exec "$build_dir/bin/orza-hash" "$@"
