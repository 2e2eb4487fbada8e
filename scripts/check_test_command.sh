#!/usr/bin/env bash
# Checks that the test command cannot pass on a stale build. In a build directory that
# scripts/test.sh has built: a configure with the tests off (as a configure for an install may
# be), then a test changed to fail; scripts/test.sh must rebuild that test and fail on it. Also
# that it refuses to be asked for a build without tests.
#   scripts/check_test_command.sh [build-dir]    (default build/)
# The test source is put back and the build directory rebuilt from it at the end, with the tests
# on; its other options are left as they were.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
source=tests/tool/workload_test.cpp
test_name=TestCommandCheck.FailsOnPurpose
work=$(mktemp -d)
cp "$source" "$work/source"
put_back() {
  cp "$work/source" "$source"
  rm -rf "$work"
}
trap put_back EXIT
fail() {
  echo "check_test_command: FAILED: $*" >&2
  exit 1
}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  fail "$build_dir/ is not configured; run scripts/test.sh $build_dir first"
fi

echo "== scripts/test.sh refuses -DORZA_BUILD_TESTS=OFF"
status=0
scripts/test.sh "$build_dir" -DORZA_BUILD_TESTS=OFF > "$work/refusal.log" 2>&1 || status=$?
if [ "$status" != 2 ] || ! grep -q 'refusing -DORZA_BUILD_TESTS=OFF' "$work/refusal.log"; then
  tail -n 20 "$work/refusal.log" >&2
  fail "scripts/test.sh -DORZA_BUILD_TESTS=OFF exited $status without refusing it"
fi

echo "== tests off in $build_dir/CMakeCache.txt, then a test changed to fail: scripts/test.sh must fail"
cmake -S . -B "$build_dir" -DORZA_BUILD_TESTS=OFF > "$work/configure.log" 2>&1
printf '\nTEST(TestCommandCheck, FailsOnPurpose) { ADD_FAILURE() << "changed to fail"; }\n' \
  >> "$source"
status=0
scripts/test.sh "$build_dir" -- -R "^${test_name/./\\.}\$" > "$work/stale.log" 2>&1 || status=$?
if [ "$status" = 0 ]; then
  tail -n 20 "$work/stale.log" >&2
  fail "scripts/test.sh passed: it ran test binaries older than their sources"
fi
if ! grep -Eq "Test +#[0-9]+: ${test_name/./\\.} \.+\*+Failed" "$work/stale.log"; then
  tail -n 40 "$work/stale.log" >&2
  fail "scripts/test.sh failed (status $status), but not on $test_name"
fi
echo "scripts/test.sh rebuilt $test_name and failed on it (status $status)"

echo "== putting $source back and rebuilding $build_dir"
put_back
trap - EXIT
cmake --build "$build_dir" -j "${ORZA_JOBS:-$(nproc 2>/dev/null || echo 2)}" > /dev/null
echo "check_test_command: passed"
