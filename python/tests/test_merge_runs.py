"""The pairs of a join whose built keys repeat, written from the MultiTable's runs by one
threaded pass (`_core.expand_runs`); outer joins order the probe rows and the unmatched built
rows by key before that pass. Each against pandas.merge."""

import numpy as np
import pandas as pd
import pytest

import orza_hash
from orza_hash import _core
from orza_hash.merge import BuiltSide, merge_built

HOWS = ["inner", "left", "right", "outer"]
# Above the row count from which the pass runs on several threads.
MANY = 300_000


def nullable(rng, keys, fraction):
    keys = pd.array(keys, dtype="Int64")
    keys[rng.random(len(keys)) < fraction] = pd.NA
    return keys


# (name, left keys, right keys): right keys repeat in each.
CASES = {
    "many matches per key": (
        lambda rng: rng.integers(0, 40, 3000), lambda rng: rng.integers(0, 30, 2000)
    ),
    "keys without a match on either side": (
        lambda rng: rng.integers(0, 500, 4000) * 2, lambda rng: rng.integers(200, 900, 3000)
    ),
    "missing keys on both sides": (
        lambda rng: nullable(rng, rng.integers(0, 50, 2000), 0.05),
        lambda rng: nullable(rng, rng.integers(20, 80, 1500), 0.02),
    ),
    "missing keys on the left only": (
        lambda rng: nullable(rng, rng.integers(0, 50, 2000), 0.1),
        lambda rng: pd.array(rng.integers(20, 80, 1500), dtype="Int64"),
    ),
    "missing keys on the right only": (
        lambda rng: pd.array(rng.integers(0, 50, 2000), dtype="Int64"),
        lambda rng: nullable(rng, rng.integers(20, 80, 1500), 0.1),
    ),
    "an empty left side": (lambda rng: np.arange(0), lambda rng: np.array([3, 3, 1])),
    "an empty right side": (lambda rng: np.array([3, 3, 1]), lambda rng: np.arange(0)),
    "negative keys": (
        lambda rng: rng.integers(-300, 300, 3000), lambda rng: rng.integers(-100, 400, 2500)
    ),
    # Runs of every length from 1 to 200, the pairs split among the threads.
    "long and short runs on the threads": (
        lambda rng: rng.integers(0, 40_000, MANY),
        lambda rng: np.repeat(np.arange(0, 50_000, 250), np.arange(200) + 1),
    ),
    "one run matched by every probe row": (
        lambda rng: np.where(rng.random(MANY) < 0.1, 7, np.arange(MANY)),
        lambda rng: np.array([7, 1, 7, 7, 2]),
    ),
}


def sides(rng, case):
    left_keys, right_keys = CASES[case]
    left_keys, right_keys = left_keys(rng), right_keys(rng)
    left = pd.DataFrame({"key": left_keys, "a": rng.random(len(left_keys))})
    right = pd.DataFrame(
        {"b": rng.integers(0, 9, len(right_keys)).astype(np.int16), "key": right_keys}
    )
    return left, right


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("case", list(CASES))
def test_repeated_built_keys_join_as_pandas_joins(rng, case, how):
    left, right = sides(rng, case)
    expected = pd.merge(left, right, on="key", how=how)
    pd.testing.assert_frame_equal(orza_hash.merge(left, right, "key", how=how), expected)
    if len(left) >= MANY:  # the other layouts take the same pairs
        return
    pd.testing.assert_frame_equal(
        orza_hash.merge(left, right, "key", how=how, indicator=True),
        pd.merge(left, right, on="key", how=how, indicator=True),
    )
    pd.testing.assert_frame_equal(
        orza_hash.merge(left, right, "key", how=how, sort=True),
        pd.merge(left, right, on="key", how=how, sort=True),
    )


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize(
    "case", ["missing keys on both sides", "keys without a match on either side"]
)
def test_a_built_side_probed_twice(rng, case, how):
    left, right = sides(rng, case)
    side = BuiltSide(left if how == "right" else right, "key")
    probe = right if how == "right" else left
    for part in (probe.iloc[: len(probe) // 2], probe.iloc[len(probe) // 2 :]):
        part = part.reset_index(drop=True)
        expected = (
            pd.merge(left, part, on="key", how=how)
            if how == "right"
            else pd.merge(part, right, on="key", how=how)
        )
        pd.testing.assert_frame_equal(merge_built(part, side, how), expected)


def expand(first, count, rows, total, order=None, tail=None, keep=False, words=None):
    probe, built = np.empty(total, np.int64), np.empty(total, np.int64)
    words_out = None if words is None else np.empty(total, np.uint32)
    _core.expand_runs(
        np.array(first, np.int64), np.array(count, np.int64), np.array(rows, np.int64),
        None if order is None else np.array(order, np.int64),
        None if tail is None else np.array(tail, np.int64), keep,
        None if words is None else np.array(words, np.uint32), probe, built, words_out,
    )  # fmt: skip
    return probe.tolist(), built.tolist(), None if words_out is None else words_out.tolist()


def test_expand_runs_in_an_order_with_built_rows_alone():
    # Probe rows 0..2 (row 1 without a match), then item 3: the built row 9 alone.
    probe, built, words = expand(
        [1, 0, 0], [2, 0, 1], [5, 6, 8], 5, order=[3, 2, 1, 0], tail=[9], keep=True,
        words=[1, 2, 3, 4],
    )  # fmt: skip
    assert probe == [-1, 2, 1, 0, 0]
    assert built == [9, 5, -1, 6, 8]
    assert words == [1, 2, 3, 4, 4]
    assert expand([1, 0, 0], [2, 0, 1], [5, 6, 8], 3)[:2] == ([0, 0, 2], [6, 8, 5])


@pytest.mark.parametrize(
    "first, count, total, order, error",
    [
        ([0, 2], [2, 2], 4, None, IndexError),  # a run past the rows
        ([0, 0], [1, -1], 0, None, IndexError),  # a negative count
        ([0, 0], [1, 1], 3, None, IndexError),  # outputs longer than the pairs
        ([0, 0], [1, 1], 2, [0, 5], IndexError),  # an item past the probe rows and tail
    ],
)
def test_expand_runs_refuses_what_lies_outside(first, count, total, order, error):
    with pytest.raises(error, match="expand_runs"):
        expand(first, count, [4, 5, 6], total, order=order)
