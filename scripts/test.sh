#!/usr/bin/env bash
# Configures, builds and runs the whole test suite.
#   scripts/test.sh [build-dir] [extra cmake arguments...] [-- ctest arguments...]
# The default build directory is build/ on the backend the machine supports (host without a GPU).
# Arguments after -- go to ctest (`-- -R Workload` runs the matching tests only). ORZA_JOBS sets
# the build's and ctest's parallelism (default: the number of cores).
#
# The suite that runs is always the one just built from the sources: the build directory is
# configured with the tests (and the orza-hash tool they test) on, whatever its cache held
# before (a configure for an install, with ORZA_BUILD_TESTS=OFF, leaves the old test binaries
# and test lists in place, which ctest would run as they were), then built, then run. Extra
# arguments that turn the tests off are refused.
#
# The default build also builds and tests the Python package, with a venv inside the build
# directory (build-dir/python-venv) that holds what the Python tests need; the user's Python
# is not touched. Sanitizer and cuda builds leave the package out (an instrumented library
# cannot be loaded by an uninstrumented interpreter, and nothing runs on a GPU here), and so
# does ORZA_TEST_PYTHON=0.
#
# At the end it prints pytest's own summary line (the Python tests run inside one CTest entry)
# and how many of the C++ suite's entries passed.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
cmake_args=()
ctest_args=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then
    shift
    ctest_args=("$@")
    break
  fi
  cmake_args+=("$1")
  shift
done
jobs=${ORZA_JOBS:-$(nproc 2>/dev/null || echo 2)}

python_args=(-DORZA_BUILD_PYTHON=OFF)
with_python=${ORZA_TEST_PYTHON:-1}
for argument in ${cmake_args[@]+"${cmake_args[@]}"}; do
  case "$argument" in
    -DORZA_SANITIZER=?* | -DORZA_BACKEND=cuda) with_python=0 ;;
    -DORZA_BUILD_TESTS=* | -DORZA_BUILD_TESTS:*=*)
      case "${argument#*=}" in
        ON | on | TRUE | true | 1 | YES | yes) ;;
        *)
          echo "scripts/test.sh: refusing $argument: the test command builds and runs the tests" >&2
          exit 2
          ;;
      esac
      ;;
  esac
done
if [ "$with_python" != 0 ]; then
  mkdir -p "$build_dir"
  venv=$(cd "$build_dir" && pwd)/python-venv
  if [ ! -x "$venv/bin/python" ]; then
    "${PYTHON:-python3}" -m venv "$venv"
  fi
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check \
    -r python/requirements-test.txt
  python_args=(-DORZA_BUILD_PYTHON=ON "-DPython_EXECUTABLE=$venv/bin/python")
fi

# The tests are set on every configure, not only the first: a cache is not trusted to hold them.
cmake -S . -B "$build_dir" -DORZA_WARNINGS_AS_ERRORS=ON -DORZA_BUILD_TESTS=ON \
  -DORZA_BUILD_TOOLS=ON "${python_args[@]}" ${cmake_args[@]+"${cmake_args[@]}"}
if ! grep -qx 'ORZA_BUILD_TESTS:BOOL=ON' "$build_dir/CMakeCache.txt"; then
  echo "scripts/test.sh: $build_dir/CMakeCache.txt does not have ORZA_BUILD_TESTS=ON" >&2
  exit 2
fi
cmake --build "$build_dir" -j "$jobs"

# For the counts at the end: Python entries carry the label `python`; every other entry is the
# C++ suite's (GoogleTest cases, the orza-hash jobs, the examples built against an install).
# (Listed before the run: a listing rewrites ctest's LastTest.log, which the summary reads.)
python_names=$(ctest --test-dir "$build_dir" -N -L '^python$' | sed -n 's/^ *Test *#[0-9]*: //p')
log=$build_dir/ctest-output.log
status=0
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure ${ctest_args[@]+"${ctest_args[@]}"} 2>&1 |
  tee "$log" || status=$?

awk -v python_names="$python_names" '
  BEGIN { split(python_names, names, "\n"); for (i in names) python[names[i]] = 1 }
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    name = $0; sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
    if (name in python) next
    if ($0 ~ / Passed +[0-9.]+ sec$/) passed++
    else if ($0 ~ /\*\*\*Skipped +[0-9.]+ sec$/) skipped++
    else failed++
  }
  END {
    printf "== C++ suite: %d passed, %d failed", passed, failed
    if (skipped) printf ", %d skipped (they say why in ctest --output-on-failure)", skipped
    printf " (CTest entries)\n"
  }
' "$log"
if [ -n "$python_names" ]; then
  # pytest -q ends with its summary, e.g. "495 passed in 62.00s"; ctest keeps every output here.
  summary=$(awk '/^[0-9]+\/[0-9]+ Test: python_tests$/ { inside = 1; next }
                 inside && /^<end of output>$/ { exit }
                 inside && /^(=+ )?[0-9]+ (passed|failed|error|errors|skipped)/ { line = $0 }
                 END { print line }' "$build_dir/Testing/Temporary/LastTest.log")
  echo "== Python suite (pytest, the CTest entry python_tests): ${summary:-not run}"
else
  echo "== Python suite: not built in $build_dir (ORZA_TEST_PYTHON=0, a sanitizer or the cuda backend)"
fi
exit "$status"
