"""Means and sums of integers whose sums pass 2**63, against pandas: in memory and on Dask."""

import numpy as np
import pandas as pd
import pytest
from dask_frames import partitioned

import orza_hash

AGG = {"v": ["sum", "mean", "count", "min", "max"]}


def epoch_nanoseconds(rng, rows, groups):
    """int64 times around 2026 in nanoseconds: ten of them already sum past 2**63."""
    keys = rng.integers(0, groups, rows)
    return pd.DataFrame({"key": keys, "v": 1_767_000_000 * 10**9 + rng.integers(0, 10**15, rows)})


CASES = {
    "int64 sums past 2**63": lambda rng: epoch_nanoseconds(rng, 20_000, 1_000),
    "uint64 at and above 2**63": lambda rng: pd.DataFrame(
        {
            "key": [1, 1, 2, 2, 3, 3, 3],
            "v": np.array(
                [2**64 - 1, 1, 2**63, 2**63 + 5, 2**63 - 1, 2**64 - 2, 7], dtype=np.uint64
            ),
        }
    ),
    "int64 sums that wrap below -2**63": lambda rng: pd.DataFrame(
        {"key": [5, 5, 5, 6], "v": np.array([-(2**62)] * 3 + [-1], dtype=np.int64)}
    ),
}


@pytest.mark.parametrize("case", list(CASES))
def test_means_come_from_the_values_and_sums_as_pandas_gives_them(rng, case):
    frame = CASES[case](rng)
    ours = orza_hash.groupby_agg(frame, "key", AGG)
    theirs = frame.groupby("key").agg(AGG)
    pd.testing.assert_frame_equal(ours, theirs)
    # Every mean lies between its group's minimum and maximum (a wrapped sum does not).
    mean = ours[("v", "mean")]
    low, high = ours[("v", "min")].astype(float), ours[("v", "max")].astype(float)
    slack = 1e-12 * np.maximum(abs(low), abs(high))
    assert ((mean >= low - slack) & (mean <= high + slack)).all()


@pytest.mark.parametrize("case", list(CASES))
def test_dask_partial_sums_keep_the_means(rng, case):
    dask = pytest.importorskip("dask")
    import orza_hash.dask as ohd

    frame = CASES[case](rng)
    cuts = [len(frame) // 3, len(frame) // 2]
    with dask.config.set(scheduler="synchronous"):
        ours = ohd.groupby_agg(partitioned(frame, cuts), "key", AGG, split_every=2).compute()
    pd.testing.assert_frame_equal(ours, frame.groupby("key").agg(AGG))
