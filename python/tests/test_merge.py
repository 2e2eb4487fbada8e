"""orza_hash.merge against pandas.merge: the same frame, rows in pandas' order."""

import numpy as np
import pandas as pd
import pytest
from frames import KEY_PATTERNS, frame

import orza_hash

HOWS = ["inner", "left", "right", "outer"]


def check(left, right, how, **kwargs):
    ours = orza_hash.merge(left, right, on="key", how=how, **kwargs)
    theirs = pd.merge(left, right, on="key", how=how, **kwargs)
    pd.testing.assert_frame_equal(ours, theirs)
    return ours


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("pattern", list(KEY_PATTERNS))
def test_key_patterns(rng, pattern, how):
    keys = KEY_PATTERNS[pattern]
    # Half of the right keys come from the left ones, so that every join has matches and
    # rows without any on both sides; "all equal" makes every left row meet every right row.
    left_keys = keys(rng, 300)
    right_keys = np.concatenate([rng.choice(left_keys, 60), keys(rng, 60)])
    check(frame(rng, left_keys, np.int64, payload="l"), frame(rng, right_keys, np.int64), how)


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize(
    "left_dtype, right_dtype",
    [(np.int32, np.int64), (np.int64, np.int32), (np.uint32, np.int64), (np.uint8, np.int16)],
)
def test_key_dtypes_differ_between_sides(rng, left_dtype, right_dtype, how):
    left_keys = rng.integers(0, 100, 400)
    right_keys = rng.integers(50, 150, 200)
    result = check(
        frame(rng, left_keys, left_dtype, payload="l"), frame(rng, right_keys, right_dtype), how
    )
    assert len(result) > 0


@pytest.mark.parametrize("how", HOWS)
def test_missing_keys_match_each_other_as_in_pandas(rng, how):
    left = frame(rng, rng.integers(0, 40, 300), "Int64", payload="l", na_fraction=0.2)
    right = frame(rng, rng.integers(20, 60, 100), "Int64", na_fraction=0.3)
    check(left, right, how)
    # Missing keys on one side only match nothing.
    check(left, frame(rng, rng.integers(20, 60, 100), "Int64"), how)


@pytest.mark.parametrize("how", HOWS)
def test_empty_frames_and_no_matches(rng, how):
    full = frame(rng, rng.integers(0, 10, 50), np.int64, payload="l")
    empty = frame(rng, np.empty(0, dtype=np.int64), np.int64)
    check(full, empty, how)
    check(empty.rename(columns={"x_int": "l_int"}), full, how)
    check(full, frame(rng, rng.integers(100, 110, 30), np.int64), how)


def test_suffixes_and_columns_only_one_side_has(rng):
    left = pd.DataFrame({"key": [1, 2, 2], "v": [1.0, 2.0, 3.0], "only_left": [7, 8, 9]})
    right = pd.DataFrame({"v": [10, 20], "key": [2, 3]})
    check(left, right, "outer", suffixes=("_left", "_right"))
    check(left, right, "inner", suffixes=("", "_r"))


def test_the_key_column_may_be_passed_as_a_list(rng):
    left = frame(rng, rng.integers(0, 10, 30), np.int64, payload="l")
    right = frame(rng, rng.integers(0, 10, 30), np.int64)
    pd.testing.assert_frame_equal(
        orza_hash.merge(left, right, on=["key"]), pd.merge(left, right, on=["key"])
    )


@pytest.mark.parametrize(
    "key, error, match",
    [
        (pd.period_range("2020-01", periods=2, freq="M"), TypeError, "key column 'key' has dtype"),
        (np.array([1.5, "2"], dtype=object), TypeError, "key column 'key' of dtype object holds"),
    ],
)
def test_other_key_columns_are_refused_by_name(key, error, match):
    bad = pd.DataFrame({"key": key, "v": [1, 2]})
    good = pd.DataFrame({"key": [1, 2], "w": [3, 4]})
    with pytest.raises(error, match=match):
        orza_hash.merge(good, bad, on="key")


def test_arguments_are_checked():
    frame_ = pd.DataFrame({"key": [1], "v": [2]})
    with pytest.raises(ValueError, match="not a valid Merge type"):
        orza_hash.merge(frame_, frame_, how="sideways", on="key")
    with pytest.raises(KeyError, match="nope"):
        orza_hash.merge(frame_, frame_, on="nope")


def test_a_built_side_is_probed_again_and_survives_pickling(rng):
    import pickle

    right = frame(rng, rng.integers(0, 50, 200), np.int64)
    side = pickle.loads(pickle.dumps(orza_hash.merge.__globals__["BuiltSide"](right, "key")))
    for _ in range(2):
        left = frame(rng, rng.integers(0, 80, 300), np.int64, payload="l")
        probe, built = side.pairs(orza_hash._key_columns.read(left, "key", "merge"))
        theirs = pd.merge(
            left.assign(p=np.arange(len(left))), right.assign(b=np.arange(len(right))), on="key"
        )
        np.testing.assert_array_equal(probe, theirs["p"])
        np.testing.assert_array_equal(built, theirs["b"])
