#!/usr/bin/env bash
# Configures, builds and runs the whole test suite.
#   scripts/test.sh [build-dir] [extra cmake arguments...]
# The default build directory is build/ on the backend the machine supports (host without a GPU).
#
# The default build also builds and tests the Python package, with a venv inside the build
# directory (build-dir/python-venv) that holds what the Python tests need; the user's Python
# is not touched. Sanitizer and cuda builds leave the package out (an instrumented library
# cannot be loaded by an uninstrumented interpreter, and nothing runs on a GPU here), and so
# does ORZA_TEST_PYTHON=0.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)

python_args=(-DORZA_BUILD_PYTHON=OFF)
with_python=${ORZA_TEST_PYTHON:-1}
for argument in "$@"; do
  case "$argument" in
    -DORZA_SANITIZER=?* | -DORZA_BACKEND=cuda) with_python=0 ;;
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

cmake -S . -B "$build_dir" -DORZA_WARNINGS_AS_ERRORS=ON "${python_args[@]}" "$@"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure
