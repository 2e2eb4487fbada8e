#!/usr/bin/env bash
# Builds orza-hash (once) and runs it with the given arguments: no arguments runs the default
# job, a basic table of 1,000,000 random pairs checked against a host reference. What it does
# before the job starts goes to standard error, so that the job's output stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ORZA_BUILD_DIR:-build}
say() { echo "run.sh: $*" >&2; }
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  say "configuring $build_dir/ (first run only; the backend is cuda where a GPU answers, else host)"
  cmake -S . -B "$build_dir" > /dev/null
fi
if [ ! -x "$build_dir/bin/orza-hash" ]; then
  say "building orza-hash in $build_dir/ (the first build takes about a minute)"
else
  say "bringing orza-hash in $build_dir/ up to date"
fi
start=$SECONDS
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" --target orza-hash > /dev/null
say "built in $((SECONDS - start)) s; running $build_dir/bin/orza-hash $*"
exec "$build_dir/bin/orza-hash" "$@"
