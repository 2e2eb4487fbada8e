"""Without pandas or Dask: the package imports and serves NumPy, and what needs the missing
library says which extra of the package brings it."""

import os
import subprocess
import sys

import pytest

# Each case runs in a fresh interpreter in which importing the blocked modules fails, as where
# they were never installed.
CASES = {
    "merge": ("pandas", "orza_hash.merge(orders, orders, 'key')", '".[pandas]"'),
    "groupby_agg": ("pandas", "orza_hash.groupby_agg(orders, 'key', {'v': 'sum'})", '".[pandas]"'),
    "orza_hash.dask": ("dask", "import orza_hash.dask", '".[dask]"'),
}

SCRIPT = """
import sys
for blocked in {blocked!r}:
    sys.modules[blocked] = None  # an import of it fails as if it were not installed

import numpy as np
import orza_hash

codes, uniques = orza_hash.factorize(np.array([5, 3, 5]))  # NumPy alone suffices
assert codes.tolist() == [0, 1, 0] and uniques.tolist() == [5, 3]
orders = {{"key": np.array([1, 2]), "v": np.array([3.0, 4.0])}}
try:
    {call}
except ImportError as error:
    print(error)
else:
    raise SystemExit("no ImportError")
"""


@pytest.mark.parametrize("case", list(CASES))
def test_a_missing_library_names_the_extra_that_brings_it(case):
    module, call, extra = CASES[case]
    blocked = [module] + (["dask.dataframe"] if module == "dask" else [])
    completed = subprocess.run(
        [sys.executable, "-c", SCRIPT.format(blocked=blocked, call=call)],
        capture_output=True,
        text=True,
        env=dict(os.environ),
        timeout=120,
    )
    assert completed.returncode == 0, completed.stderr + completed.stdout
    message = completed.stdout
    assert f"pip install {extra}" in message, message
    assert "repository" in message, message


OLD_PANDAS = """
import sys, types
old = types.ModuleType("pandas")
old.__version__ = "2.2.3"
sys.modules["pandas"] = old  # a pandas older than the rules the answers follow

import numpy as np
import orza_hash

try:
    orza_hash.merge({{"key": np.array([1])}}, {{"key": np.array([1])}}, on="key")
except ImportError as error:
    print(error)
else:
    raise SystemExit("no ImportError")
"""


def test_a_pandas_before_3_is_refused_with_the_version_it_needs():
    completed = subprocess.run(
        [sys.executable, "-c", OLD_PANDAS.format()],
        capture_output=True,
        text=True,
        env=dict(os.environ),
        timeout=120,
    )
    assert completed.returncode == 0, completed.stderr + completed.stdout
    assert "2.2.3" in completed.stdout and 'pip install "pandas>=3.0"' in completed.stdout


def test_import_leaves_out_what_only_some_calls_need():
    """``import orza_hash`` imports neither pandas, Dask nor importlib.metadata (a script's first
    call pays for them only if it uses them); ``__version__`` reads the metadata when asked."""
    script = (
        "import sys, numpy, orza_hash\n"
        "print(sorted(m for m in ('pandas', 'dask', 'importlib.metadata') if m in sys.modules))\n"
        "print(type(orza_hash.__version__).__name__, orza_hash.__version__ != '')\n"
        "try:\n"
        "    orza_hash.no_such_name\n"
        "except AttributeError as error:\n"
        "    print(error)\n"
    )
    completed = subprocess.run(
        [sys.executable, "-c", script],
        capture_output=True,
        text=True,
        env=dict(os.environ),
        timeout=120,
    )
    assert completed.returncode == 0, completed.stderr + completed.stdout
    assert completed.stdout.splitlines() == [
        "[]",
        "str True",
        "module 'orza_hash' has no attribute 'no_such_name'",
    ], completed.stdout
