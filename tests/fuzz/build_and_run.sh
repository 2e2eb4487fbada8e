#!/usr/bin/env bash
# Builds the public-interface fuzzer with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, host backend), replays every input in tests/fuzz/regressions/,
# then fuzzes from the seed corpus in tests/fuzz/corpus/ for a bounded time.
#   tests/fuzz/build_and_run.sh [seconds, default 90] [build directory, default build-fuzz]
# Exits non-zero when an input crashes or breaks an invariant; the input is then saved in the
# build directory as crash-* (commit it to tests/fuzz/regressions/ once the fault is mended).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-90}
build_dir=${2:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)

mkdir -p "$build_dir"
cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DORZA_BACKEND=host \
      -DORZA_SANITIZER=address -DORZA_BUILD_FUZZER=ON -DORZA_BUILD_TESTS=OFF \
      -DORZA_BUILD_BENCHMARKS=OFF -DORZA_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DORZA_WARNINGS_AS_ERRORS=ON > "$build_dir/configure.log" 2>&1 ||
  { cat "$build_dir/configure.log"; exit 1; }
cmake --build "$build_dir" -j "$jobs" --target orza_api_fuzzer
fuzzer="$build_dir/bin/orza_api_fuzzer"
# The library's progress lines go to standard output; libFuzzer reports on standard error.
options=(-close_fd_mask=1 -max_len=4096 -timeout=60 -rss_limit_mb=4096)

shopt -s nullglob
regressions=(tests/fuzz/regressions/*)
if [ ${#regressions[@]} -gt 0 ]; then
  echo "== replaying ${#regressions[@]} regression input(s)"
  "$fuzzer" "${options[@]}" "${regressions[@]}"
fi

echo "== fuzzing for ${seconds} s from tests/fuzz/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$fuzzer" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
          -artifact_prefix="$build_dir/" "$work" tests/fuzz/corpus
