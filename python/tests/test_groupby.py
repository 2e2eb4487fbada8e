"""orza_hash.groupby_agg against df.groupby(by).agg(agg)."""

import numpy as np
import pandas as pd
import pytest
from frames import KEY_PATTERNS

import orza_hash

EVERY = ["sum", "count", "size", "mean", "min", "max"]


def values_frame(rng, keys, key_dtype="int64"):
    rows = keys.size
    floats = rng.normal(size=rows)
    floats[rng.random(rows) < 0.1] = np.nan
    return pd.DataFrame(
        {
            "key": pd.array(keys, dtype=key_dtype),
            "f": floats,
            "f32": rng.random(rows).astype(np.float32),
            "i": rng.integers(-1000, 1000, rows),
            "u8": rng.integers(0, 200, rows).astype(np.uint8),
            "b": rng.random(rows) < 0.3,
        }
    )


def check(frame, agg):
    ours = orza_hash.groupby_agg(frame, "key", agg)
    theirs = frame.groupby("key").agg(agg)
    pd.testing.assert_frame_equal(ours, theirs)
    return ours


@pytest.mark.parametrize("pattern", list(KEY_PATTERNS))
def test_key_patterns_with_every_aggregation(rng, pattern):
    frame = values_frame(rng, KEY_PATTERNS[pattern](rng, 2_000))
    check(frame, {"f": EVERY, "i": EVERY, "u8": ["sum", "min", "max", "mean"], "b": EVERY})


@pytest.mark.parametrize(
    "agg",
    [
        {"f": "sum", "i": "mean"},  # names: plain column labels
        {"f32": ["sum", "mean", "min"], "i": "max"},  # a list anywhere: (column, name) pairs
        {"i": ["size", "count"]},
    ],
)
def test_column_layouts(rng, agg):
    check(values_frame(rng, rng.integers(0, 50, 500)), agg)


@pytest.mark.parametrize("key_dtype", ["int32", "uint32", "int16", "Int64", "UInt32"])
def test_key_dtypes_and_missing_keys(rng, key_dtype):
    frame = values_frame(rng, rng.integers(0, 300, 3_000), key_dtype)
    if key_dtype[0].isupper():  # rows with a missing key belong to no group
        frame.loc[rng.random(len(frame)) < 0.2, "key"] = pd.NA
    result = check(frame, {"f": ["sum", "count", "mean"], "i": ["min", "size"]})
    assert result.index.dtype == frame["key"].dtype


def test_integer_sums_beyond_float_precision_are_exact():
    big = 2**62 // 3
    frame = pd.DataFrame({"key": [1, 1, 2, 1], "i": [big, big + 1, -big, big + 7]})
    result = check(frame, {"i": "sum"})
    assert result.loc[1, "i"] == 3 * big + 8


def test_all_missing_values_and_empty_frames(rng):
    frame = pd.DataFrame({"key": [3, 3, 1], "f": [np.nan, np.nan, 1.0], "i": [1, 2, 3]})
    check(frame, {"f": EVERY})
    check(frame.iloc[:0], {"f": ["sum", "mean", "size"], "i": "max"})
    only_missing_keys = pd.DataFrame({"key": pd.array([None, None], dtype="Int64"), "i": [1, 2]})
    check(only_missing_keys, {"i": ["sum", "count"]})


def test_large_group_counts_against_pandas(rng):
    keys = rng.integers(0, 40_000, 200_000) * 104_729 - 2**33
    check(values_frame(rng, keys), {"f": ["sum", "mean"], "i": ["sum", "min", "max"]})


@pytest.mark.parametrize(
    "frame, agg, error, match",
    [
        (
            pd.DataFrame({"key": pd.period_range("2020", periods=1), "v": [1]}),
            {"v": "sum"},
            TypeError,
            "key column 'key' has dtype period",
        ),
        (pd.DataFrame({"key": [1], "v": ["a"]}), {"v": "mean"}, TypeError, "value column 'v'"),
        (pd.DataFrame({"key": [1], "v": [1]}), {"v": "nonsense"}, AttributeError, "'nonsense'"),
        (pd.DataFrame({"key": [1], "v": [1]}), {"w": "sum"}, KeyError, "no column 'w'"),
        (pd.DataFrame({"key": [1], "v": [1]}), {"v": "cumsum"}, NotImplementedError, "cumsum"),
        (pd.DataFrame({"key": [1], "v": [1]}), ["v"], AttributeError, "'v' is not a valid"),
    ],
)
def test_refusals_name_the_column(frame, agg, error, match):
    with pytest.raises(error, match=match):
        orza_hash.groupby_agg(frame, "key", agg)
