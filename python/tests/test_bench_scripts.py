"""The Python benchmarks run, and check every side's answer before timing it.

Tiny sizes and one round: these prove the scripts work, not how fast anything is. Each peer
that is installed (polars, DuckDB, pyarrow) is timed; one that is not is left out with a note.
"""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

BENCH = Path(__file__).resolve().parents[2] / "bench"


@pytest.mark.parametrize(
    "script, arguments, rows",
    [
        (
            "python_bench.py",
            ["--sizes", "3000", "--keys", "int64,str", "--distinct", "0.25"],
            [
                "| factorize | int64, 25% distinct |",
                "| factorize, sort=True | str, 10% distinct",
                "| lookup, half present | int64 |",
                "| first call in a fresh process (import + factorize) | int64, 25% distinct |",
            ],
        ),
        (
            "python_join_bench.py",
            ["--rows", "3000", "--keys", "int8,str,int32x2", "--aggs", "6", "--no-dask"],
            [
                "| merge inner, 2 with 2 columns | str, 8-24 chars |",
                "| merge outer, 7 with 5 columns | str",
                "| group-by, 6 agg (x sum, x mean, x min, x max, x count, y sum) | two int32",
            ],
        ),
    ],
)
def test_each_script_checks_and_times_every_side(script, arguments, rows):
    done = subprocess.run(
        [sys.executable, str(BENCH / script), "--cores", "1", "--repeats", "1", *arguments],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr[-3000:]
    # Every side's answer matched pandas' (a side that differs or fails is listed here).
    assert "Left out of their cells" not in done.stdout, done.stdout
    for row in rows:
        assert row in done.stdout, done.stdout


@pytest.fixture(scope="module")
def bench():
    sys.path.insert(0, str(BENCH))
    try:
        import python_bench
        import python_join_bench

        yield python_bench, python_join_bench
    finally:
        sys.path.remove(str(BENCH))


def _shifted(codes):
    wrong = np.array(codes, copy=True)
    wrong[[0, -1]] = wrong[[-1, 0]]  # two rows of different keys swap their codes
    return wrong


@pytest.mark.parametrize("sort", [False, True])
def test_a_factorize_answer_unlike_pandas_is_refused(bench, sort):
    python_bench = bench[0]
    keys = np.array([5, 3, 5, 9, 1, 3], dtype=np.int64)
    check = python_bench.FactorizeCheck(keys, sort)
    codes, uniques = pd.factorize(keys, sort=sort)
    assert check("orza_hash", (codes, uniques, "own")) is None
    assert check("orza_hash", (_shifted(codes), uniques, "own")) is not None
    assert check("orza_hash", (codes, uniques[::-1], "own")) is not None
    sorted_codes, sorted_uniques = pd.factorize(keys, sort=True)
    assert check("polars", (sorted_codes, sorted_uniques, "key order")) is None
    assert check("polars", (_shifted(sorted_codes), sorted_uniques, "key order")) is not None


def test_a_peer_frame_unlike_pandas_is_refused_in_any_row_order(bench):
    pa = pytest.importorskip("pyarrow")
    python_join_bench = bench[1]
    expected = pd.DataFrame({"key": ["ab", "c", "de"], "x": [1.5, 2.0, np.nan], "n": [1, 2, 3]})
    check = python_join_bench.PeerCheck(expected)
    table = pa.table({"n": [3, 1, 2], "key": ["de", "ab", "c"], "x": [None, 1.5, 2.0]})
    assert check("pyarrow", table) is None  # rows and columns in another order
    for wrong in [
        table.slice(1),  # a row short
        table.set_column(0, "n", pa.array([3, 1, 5])),  # a value off
        table.set_column(1, "key", pa.array(["de", "ab", "cc"])),  # a longer string
        table.set_column(2, "x", pa.array([0.0, 1.5, 2.0])),  # a null filled in
    ]:
        assert check("pyarrow", wrong) is not None
    with pytest.raises(AssertionError):  # ours must be pandas' frame exactly
        check("orza_hash", expected.iloc[::-1])
