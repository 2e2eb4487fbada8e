"""Several fixed-width key columns packed into one word without a factorize, against pandas.

The word of a row is its keys' distances from each column's least key in mixed radix (a
missing key at the top of its column's range): int64 words up to a product of ranges of 2**63,
uint64 ones up to 2**64, and the factorizing path above that. The cases sit on each side of
those limits, with negative keys, missing keys in either column and keys of other dtypes."""

import numpy as np
import pandas as pd
import pytest

import orza_hash
from orza_hash import _key_columns, _keys

INT32 = np.iinfo(np.int32)


def _spanning(rng, rows, low, high, dtype):
    """`rows` keys from low .. high (both included: the first two rows hold them), repeating."""
    drawn = rng.integers(low, high, rows // 3, endpoint=True)
    pool = np.unique(np.concatenate([[low, high], drawn]))
    keys = rng.choice(pool, rows)
    keys[:2] = low, high
    return pd.array(keys, dtype=dtype)


def _with_na(rng, keys, dtype):
    keys = pd.array(keys, dtype=dtype)
    keys[2:][rng.random(len(keys) - 2) < 0.15] = pd.NA
    return keys


# name -> (function of (rng, rows) -> the two key columns, the dtype of the packed words: None
# where the product of the ranges passes 2**64 and the columns are factorized instead).
CASES = {
    "int32 full range": (
        lambda rng, n: (_spanning(rng, n, INT32.min, INT32.max, "int32"),
                        _spanning(rng, n, INT32.min, INT32.max, "int32")),
        np.uint64,
    ),  # fmt: skip
    "negative int32": (
        lambda rng, n: (_spanning(rng, n, -900, -1, "int32"),
                        _spanning(rng, n, -(2**31), -5, "int32")),
        np.int64,
    ),  # fmt: skip
    "NA in the first column": (
        lambda rng, n: (_with_na(rng, _spanning(rng, n, -40, 40, "int32"), "Int32"),
                        _spanning(rng, n, 0, 50, "int32")),
        np.int64,
    ),  # fmt: skip
    "NA in the second column": (
        lambda rng, n: (_spanning(rng, n, 0, 50, "int32"),
                        _with_na(rng, _spanning(rng, n, INT32.min, INT32.max, "int32"), "Int32")),
        np.int64,
    ),  # fmt: skip
    "int64 and bool": (
        lambda rng, n: (_spanning(rng, n, -(2**61), 2**61 - 1, "int64"),
                        pd.array(rng.random(n) < 0.5, dtype=bool)),
        np.int64,
    ),  # fmt: skip
    # 2**31 * 2**32 = 2**63: the greatest product int64 words hold.
    "product 2**63": (
        lambda rng, n: (_spanning(rng, n, 0, 2**31 - 1, "int64"),
                        _spanning(rng, n, -(2**31), 2**31 - 1, "int64")),
        np.int64,
    ),  # fmt: skip
    # One more value in the second column: uint64 words.
    "product just above 2**63": (
        lambda rng, n: (_spanning(rng, n, 0, 2**31 - 1, "int64"),
                        _spanning(rng, n, -(2**31), 2**31, "int64")),
        np.uint64,
    ),  # fmt: skip
    # 2**32 * 2**32 with a missing key's slot: past 2**64, the factorizing path.
    "product just above 2**64": (
        lambda rng, n: (_spanning(rng, n, 0, 2**32 - 1, "int64"),
                        _with_na(rng, _spanning(rng, n, -(2**31), 2**31 - 1, "int64"), "Int64")),
        None,
    ),  # fmt: skip
    "datetime and int": (
        lambda rng, n: (pd.to_datetime(_spanning(rng, n, 0, 10**15, "int64").to_numpy(), unit="us"),
                        _with_na(rng, _spanning(rng, n, -3, 3, "int64"), "Int64")),
        np.int64,
    ),  # fmt: skip
}


def _frames(rng, name, rows=400):
    a, b = CASES[name][0](rng, rows)
    left = pd.DataFrame({"a": a, "b": b, "v": rng.random(rows)})
    # The right side: some of the left pairs, and pairs that share one key with a left pair only.
    right = left.sample(frac=0.6, random_state=3).reset_index(drop=True)
    swapped = rng.random(len(right)) < 0.3
    right.loc[swapped, "b"] = right["b"].to_numpy()[rng.permutation(len(right))][swapped]
    right = right.rename(columns={"v": "w"})
    return left, right


@pytest.mark.parametrize("name", list(CASES))
def test_the_words_of_each_case(rng, name):
    # Each case takes the way it stands for, and its words order the rows as their keys sort.
    left, right = _frames(rng, name)
    columns = [_key_columns.read(left, c, "merge") for c in "ab"]
    others = [_key_columns.read(right, c, "merge") for c in "ab"]
    columns, others = _keys.common(columns, others, "merge", check=False)
    packed = _key_columns._packed(columns, others)
    dtype = CASES[name][1]
    if dtype is None:
        assert packed is None
        return
    assert packed[0].dtype == dtype and packed[1].dtype == dtype
    words = np.concatenate(packed)
    both = pd.concat([left[["a", "b"]], right[["a", "b"]]], ignore_index=True)
    order = both.sort_values(["a", "b"], kind="stable", na_position="last").index.to_numpy()
    assert np.array_equal(np.argsort(words, kind="stable"), order)


@pytest.mark.parametrize("name", list(CASES))
@pytest.mark.parametrize("how", ["inner", "left", "outer"])
@pytest.mark.parametrize("sort", [False, True], ids=["unsorted", "sorted"])
def test_merge_on_two_keys(rng, name, how, sort):
    left, right = _frames(rng, name)
    ours = orza_hash.merge(left, right, how=how, on=["a", "b"], sort=sort)
    pd.testing.assert_frame_equal(ours, pd.merge(left, right, how=how, on=["a", "b"], sort=sort))


@pytest.mark.parametrize("name", list(CASES))
@pytest.mark.parametrize("sort", [False, True], ids=["appearance", "sorted"])
def test_groupby_of_two_keys(rng, name, sort):
    frame, _ = _frames(rng, name)
    agg = {"v": ["sum", "mean", "size"]}
    ours = orza_hash.groupby(frame, ["a", "b"], sort=sort, dropna=False).agg(agg)
    theirs = frame.groupby(["a", "b"], sort=sort, dropna=False).agg(agg)
    pd.testing.assert_frame_equal(ours, theirs, check_exact=False)


@pytest.mark.parametrize(
    "columns, distinct, rows",
    [
        (6, 100, 3_000),  # the product of the radices passes 2**32: words made dense on the way
        (2, 90_000, 120_000),  # two factors alone pass it: the words are made dense by sorting
    ],
)
def test_keys_of_ranges_past_64_bits_are_factorized_exactly(rng, columns, distinct, rows):
    # Keys spread 2**40 apart: the product of the ranges passes 2**64, so the columns take the
    # factorizing path and each of its steps; any mistake pairs or groups rows whose keys differ.
    keys = {f"k{i}": rng.integers(0, distinct, rows) << 40 for i in range(columns)}
    left = pd.DataFrame({**keys, "v": rng.random(rows)})
    names = list(keys)
    assert _key_columns._packed([_key_columns.read(left, c, "merge") for c in names], None) is None
    right = left.sample(frac=0.5, random_state=1).reset_index(drop=True).rename(columns={"v": "w"})
    right[names[-1]] = right[names[-1]].where(rng.random(len(right)) < 0.8, 7)
    for how in ["inner", "outer"]:
        ours = orza_hash.merge(left, right, how=how, on=names)
        pd.testing.assert_frame_equal(ours, pd.merge(left, right, how=how, on=names))
    agg = {"v": ["sum", "size"]}
    ours = orza_hash.groupby(left, names, sort=True).agg(agg)
    pd.testing.assert_frame_equal(ours, left.groupby(names, sort=True).agg(agg), check_exact=False)
