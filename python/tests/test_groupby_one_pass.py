"""The group-by's shared pass over the group ids (sums, means, counts, minima, maxima, and each
group's first row) against pandas: on frames large enough to be split among threads (few groups,
each seen by every thread; many groups), at the edges of integer sums (int64 sums that wrap
where the mean does not, uint64 values above 2**63), groups of NaN alone, and empty frames."""

import numpy as np
import pandas as pd
import pytest

import orza_hash
from orza_hash import _core

AGGS = ["sum", "mean", "min", "max", "count", "size"]
ROWS = 400_000  # above the size from which a pass runs on several threads


def threaded_frame(groups, seed):
    rng = np.random.default_rng(seed)
    group = rng.integers(0, groups, ROWS)
    keys = rng.integers(-(10**12), 10**12, groups)[group]
    f64 = rng.normal(size=ROWS)
    f64[rng.random(ROWS) < 0.1] = np.nan
    # Groups of zeros of both signs, NaN in the first half of the frame: their first zero,
    # whose sign their minimum and maximum keep, is met by a later thread.
    zeros = group % 3 == 0
    f64[zeros] = np.where(rng.random(ROWS) < 0.5, 0.0, -0.0)[zeros]
    f64[zeros & (np.arange(ROWS) < ROWS // 2)] = np.nan
    return pd.DataFrame(
        {
            "key": keys,
            "f64": f64,
            "f32": f64.astype(np.float32),
            "i64": rng.integers(-(2**40), 2**40, ROWS),
            "i8": rng.integers(-128, 128, ROWS).astype(np.int8),
            "u32": rng.integers(0, 2**32, ROWS).astype(np.uint32),
            "flag": rng.random(ROWS) < 0.3,
        }
    )


@pytest.mark.parametrize("groups", [3, 40_000], ids=["few-groups", "many-groups"])
@pytest.mark.parametrize("sort", [True, False])
def test_threaded_pass_matches_pandas(groups, sort):
    data = threaded_frame(groups, seed=groups)
    agg = {name: AGGS for name in data.columns if name != "key"}
    ours = orza_hash.groupby(data, "key", sort=sort).agg(agg)
    theirs = data.groupby("key", sort=sort).agg(agg)
    # Threads add their partial float sums in another order than pandas' one pass (float32
    # sums near zero lose their relative precision).
    pd.testing.assert_frame_equal(ours, theirs, check_exact=False, rtol=1e-5, atol=1e-5)
    exact = [column for column in ours.columns
             if column[1] in ("min", "max", "count", "size") or column[0] in ("i64", "i8", "u32", "flag")
             and column[1] == "sum"]  # fmt: skip
    pd.testing.assert_frame_equal(ours[exact], theirs[exact], check_exact=True)
    for column in [("f64", "min"), ("f64", "max")]:
        signs = np.signbit(ours[column].to_numpy())
        assert (signs == np.signbit(theirs[column].to_numpy())).all(), column


EDGES = {
    # int64 sums that wrap past 2**63 (pandas wraps them too), while the means do not.
    "int64-wrap": (
        [1, 1, 1, 2, 2],
        np.array([2**62, 2**62, 2**62, -(2**63), -1], dtype=np.int64),
    ),
    # uint64 values at and above 2**63: sums wrap modulo 2**64, minima and maxima stay exact.
    "uint64-high": (
        [7, 7, 8, 8, 8],
        np.array([2**63, 2**64 - 1, 2**63 + 5, 1, 2**64 - 2], dtype=np.uint64),
    ),
    # a group of NaN alone, and one of NaN and a value
    "nan-only-float64": ([1, 1, 2, 2, 3], np.array([np.nan, np.nan, 1.5, np.nan, -0.0])),
    "nan-only-float32": (
        [1, 1, 2, 2, 3],
        np.array([np.nan, np.nan, 1.5, np.nan, -0.0], dtype=np.float32),
    ),
    "inf": ([1, 1, 1, 2], np.array([np.inf, 1.0, 2.0, -np.inf])),
    "empty-int64": ([], np.array([], dtype=np.int64)),
    "empty-float64": ([], np.array([], dtype=np.float64)),
    "empty-bool": ([], np.array([], dtype=bool)),
}


@pytest.mark.parametrize("case", list(EDGES))
def test_edges_match_pandas_exactly(case):
    keys, values = EDGES[case]
    data = pd.DataFrame({"key": np.array(keys, dtype=np.int64), "v": values})
    ours = orza_hash.groupby(data, "key").agg({"v": AGGS})
    theirs = data.groupby("key").agg({"v": AGGS})
    pd.testing.assert_frame_equal(ours, theirs, check_exact=True)
    for how in ("sum", "mean", "min", "max"):  # one aggregation alone takes its own pass
        pd.testing.assert_series_equal(
            orza_hash.groupby(data, "key")["v"].agg(how), data.groupby("key")["v"].agg(how),
            check_exact=True,
        )  # fmt: skip


def test_int64_mean_comes_from_the_values_not_the_wrapped_sum():
    data = pd.DataFrame({"key": [5, 5], "v": np.array([2**62, 2**62], dtype=np.int64)})
    result = orza_hash.groupby(data, "key")["v"].agg(["sum", "mean"])
    assert result["sum"].tolist() == [-(2**63)]
    assert result["mean"].tolist() == [float(2**62)]


@pytest.mark.parametrize(
    "arguments, error, words",
    [
        (dict(codes=[0, 3], groups=3), ValueError, "0 .. groups - 1"),
        (dict(codes=[0, -1], groups=3), ValueError, "0 .. groups - 1"),
        (dict(codes=[0, 1], groups=3, counts=2), ValueError, "counts"),
        (dict(codes=[0, 1], groups=2, minima=np.float32), TypeError, "minima"),
        (dict(codes=[0, 1], groups=2, values=np.float16), TypeError, "float32 or float64"),
    ],
)
def test_group_reduce_refuses_bad_arguments(arguments, error, words):
    codes = np.array(arguments["codes"], dtype=np.int64)
    groups = arguments["groups"]
    values = np.arange(codes.size, dtype=arguments.get("values", np.float64))
    counts = np.full(arguments.get("counts", groups), 17, dtype=np.int64)
    minima = None
    if "minima" in arguments:
        minima = np.zeros(groups, dtype=arguments["minima"])
    with pytest.raises(error, match=words):
        _core.group_reduce(codes, groups, values, counts, None, None, minima, None)
