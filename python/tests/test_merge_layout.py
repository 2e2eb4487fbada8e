"""How merge makes its result's columns, against pandas.merge: a side whose rows each come once,
in order (a left join on distinct right keys), keeps its columns as they are; the other
columns are gathered together in one threaded pass, missing values filled as pandas fills
them; outer joins are ordered by a radix sort of the keys."""

import numpy as np
import pandas as pd
import pytest

import orza_hash

HOWS = ["inner", "left", "right", "outer"]
# Above the row count from which the gathers and the sort run on several threads.
MANY = 300_000


def payload(rng, rows, prefix):
    """Columns of every kind a merge carries: NumPy ones that the gathers take (ints of each
    width, floats, bool, datetimes) and extension or object ones that pandas' take makes."""
    return {
        f"{prefix}_i8": rng.integers(-100, 100, rows).astype(np.int8),
        f"{prefix}_u32": rng.integers(0, 2**32, rows, dtype=np.uint64).astype(np.uint32),
        f"{prefix}_f32": rng.random(rows).astype(np.float32),
        f"{prefix}_f64": rng.random(rows),
        f"{prefix}_bool": rng.random(rows) < 0.3,
        f"{prefix}_when": pd.to_datetime(rng.integers(0, 2**40, rows), unit="s").to_numpy(),
        f"{prefix}_took": rng.integers(0, 10**6, rows).astype("timedelta64[ms]"),
        f"{prefix}_cat": pd.Categorical(rng.choice(["a", "b", "c"], rows)),
        f"{prefix}_obj": pd.Series(rng.integers(0, 5, rows).astype(str), dtype=object),
        f"{prefix}_nullable": pd.array(rng.integers(0, 9, rows), dtype="Int32"),
        f"{prefix}_tz": pd.Series(pd.date_range("2020", periods=rows, freq="min", tz="UTC")),
    }


def with_missing(rng, keys, fraction):
    """Nullable Int64 keys, a `fraction` of them missing."""
    keys = pd.array(keys, dtype="Int64")
    keys[rng.random(len(keys)) < fraction] = pd.NA
    return keys


def sides(rng, left_keys, right_keys, key_dtype):
    left_key = pd.array(left_keys, dtype=key_dtype)
    right_key = pd.array(right_keys, dtype=key_dtype)
    left = pd.DataFrame({"key": left_key, **payload(rng, len(left_keys), "l")})
    right = pd.DataFrame({**payload(rng, len(right_keys), "r"), "key": right_key})
    return left, right


def check(left, right, how):
    ours = orza_hash.merge(left, right, "key", how=how)
    pd.testing.assert_frame_equal(ours, pd.merge(left, right, on="key", how=how))
    return ours


# (name, left keys, right keys, key dtype): right keys distinct in each, so that a left join
# keeps the left rows each once, in order.
DISTINCT_RIGHT = {
    "repeated left keys, some without a match": (
        lambda rng: rng.integers(0, 60, 400) * 3, lambda rng: np.arange(40) * 3, np.int64
    ),
    "no left key matches": (lambda rng: np.arange(50), lambda rng: np.arange(100, 130), np.int64),
    "missing left keys": (
        lambda rng: with_missing(rng, rng.integers(0, 30, 300), 0.2),
        lambda rng: np.arange(0, 40, 2),
        "Int64",
    ),
    "negative keys beside uint64 ones": (
        lambda rng: rng.integers(-50, 50, 200), lambda rng: np.arange(-20, 20), np.int64
    ),
    "keys spanning more than 32 bits": (
        lambda rng: rng.choice(np.array([0, 2**40, -(2**40), 7]), 300),
        lambda rng: np.array([2**40, 7, -5]),
        np.int64,
    ),
    "uint64 keys above 2**63": (
        lambda rng: rng.choice(np.array([2**64 - 1, 2**63, 5], dtype=np.uint64), 200),
        lambda rng: np.array([2**63, 5, 9], dtype=np.uint64),
        np.uint64,
    ),
    "an empty right side": (lambda rng: np.arange(20), lambda rng: np.arange(0), np.int64),
    "an empty left side": (lambda rng: np.arange(0), lambda rng: np.arange(20), np.int64),
}


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("case", list(DISTINCT_RIGHT))
def test_every_column_kind_through_every_join(rng, case, how):
    left_keys, right_keys, dtype = DISTINCT_RIGHT[case]
    left, right = sides(rng, left_keys(rng), right_keys(rng), dtype)
    check(left, right, how)
    # The same with the sides swapped: the built side's keys repeat.
    check(
        right.rename(columns=lambda name: name if name == "key" else name.upper()),
        left.rename(columns=lambda name: name if name == "key" else name.upper()),
        how,
    )


def test_left_columns_kept_as_they_are_stay_apart_from_the_result(rng):
    left, right = sides(rng, rng.integers(0, 30, 200), np.arange(0, 30, 3), np.int64)
    left.index = pd.RangeIndex(100, 300)  # the result's index is its own all the same
    before = left.copy()
    result = check(left, right, "left")
    assert np.shares_memory(result["l_f64"].to_numpy(), left["l_f64"].to_numpy())
    # Copy-on-write: writing to either one leaves the other as it was.
    result.loc[0, "l_f64"] = -1.0
    result.loc[1, "key"] = -7
    pd.testing.assert_frame_equal(left, before)
    left.loc[100, "l_i8"] = 99
    assert result.loc[0, "l_i8"] == before.loc[100, "l_i8"]


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize(
    "keys",
    [
        pytest.param(lambda rng, rows: rng.integers(0, rows // 4, rows) * 7, id="spread"),
        pytest.param(lambda rng, rows: rng.integers(-(2**31), 2**31, rows), id="32 bits wide"),
        pytest.param(lambda rng, rows: rng.integers(0, 2**40, rows), id="wider than 32 bits"),
    ],
)
def test_large_joins_on_the_threads(rng, keys, how):
    left_keys = keys(rng, MANY)
    right_keys = np.concatenate([rng.choice(left_keys, MANY // 20), keys(rng, MANY // 20)])
    right_keys = np.unique(right_keys)
    left = pd.DataFrame(
        {"key": left_keys, "a": rng.random(MANY), "b": rng.integers(0, 9, MANY).astype(np.int16)}
    )
    right = pd.DataFrame({"key": rng.permutation(right_keys), "c": np.arange(right_keys.size)})
    check(left, right, how)
    # Repeated right keys, and missing keys on both sides.
    right = pd.concat([right, right.iloc[::3]], ignore_index=True)
    left["key"] = with_missing(rng, left_keys, 0.01)
    right["key"] = with_missing(rng, right["key"].to_numpy(), 0.01)
    check(left, right, how)
