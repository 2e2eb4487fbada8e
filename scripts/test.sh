#!/usr/bin/env bash
# Configures, builds and runs the whole test suite.
#   scripts/test.sh [build-dir] [extra cmake arguments...]
# The default build directory is build/ on the backend the machine supports (host without a GPU).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DORZA_WARNINGS_AS_ERRORS=ON "$@"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure
