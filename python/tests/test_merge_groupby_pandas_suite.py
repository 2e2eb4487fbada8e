"""pandas' own merge and group-by aggregation tests, run with orza_hash.merge and
orza_hash.groupby in place of pandas' for the calls those test files make (pandas_suite_plugin):
every test whose calls orza_hash answers passes."""

import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import orza_hash

SUITES = ["pandas.tests.reshape.merge", "pandas.tests.groupby.aggregate"]


def test_pandas_own_tests_pass_with_orza_hash_in_place(tmp_path):
    for suite in SUITES:
        if importlib.util.find_spec(suite) is None:
            pytest.skip(f"the installed pandas does not ship its tests ({suite})")
    report = tmp_path / "report.json"
    here = Path(__file__).resolve().parent
    env = dict(os.environ, ORZA_PANDAS_SUITE_REPORT=str(report))
    package_root = Path(orza_hash.__file__).resolve().parent.parent  # the package being tested
    env["PYTHONPATH"] = os.pathsep.join([str(here), str(package_root), env.get("PYTHONPATH", "")])
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "pandas_suite_plugin", "-p", "no:cacheprovider",
         "-q", "--tb=line", "--pyargs", *SUITES],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
    )  # fmt: skip
    assert report.exists(), run.stdout[-3000:] + run.stderr[-3000:]
    counts = json.loads(report.read_text())
    answered = counts["counts"].get("answered by orza_hash", {})
    # The suite reached orza_hash (a swap that stopped working would answer nothing).
    assert answered.get("passed", 0) > 500, counts
    assert counts["failures"] == [], run.stdout[-5000:]
