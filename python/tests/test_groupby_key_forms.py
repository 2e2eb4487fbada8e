"""orza_hash.groupby with groups given as pandas takes them beside key column names: a Series
grouped, keys as arrays, Index and Series (aligned on the index), lists mixing them with
column names, and index levels; each against pandas."""

import numpy as np
import pandas as pd
import pytest

import orza_hash


@pytest.fixture
def frame():
    rng = np.random.default_rng(7)
    rows = 60
    index = pd.MultiIndex.from_arrays(
        [rng.integers(0, 4, rows), rng.integers(10, 13, rows)], names=["outer", "inner"]
    )
    return pd.DataFrame(
        {"k": rng.integers(0, 5, rows), "v": rng.random(rows), "w": rng.integers(0, 9, rows)},
        index=index,
    )


def keys_of(frame):
    """Array keys of the frame's rows: NumPy, nullable with missing keys, and named Index."""
    rows = len(frame)
    numbers = np.arange(rows) % 7
    missing = pd.array(np.where(numbers % 3 == 0, None, numbers % 4), dtype="Int64")
    return numbers, missing, pd.Index(numbers % 3, name="third")


def misaligned(frame):
    """A Series key on a shuffled index that lacks some of the frame's rows (they get no key)."""
    flat = frame.reset_index(drop=True)
    key = pd.Series(np.arange(len(flat)) % 4, name="s").sample(frac=0.8, random_state=3)
    return flat, key


# (label, grouping: frame -> (object, by, level), options, aggregation)
CASES = [
    ("series by array", lambda f: (f["v"], keys_of(f)[0], None), {}, "sum"),
    ("series by levels", lambda f: (f["v"], None, ["inner", 0]), {"sort": False}, "mean"),
    ("series by level number", lambda f: (f["w"], None, 1), {}, "max"),
    ("series by level names in by", lambda f: (f["w"], ["inner", "outer"], None), {}, "min"),
    ("array", lambda f: (f, keys_of(f)[0], None), {}, "sum"),
    ("array, as_index=False", lambda f: (f, keys_of(f)[0], None), {"as_index": False}, "sum"),
    ("column and array", lambda f: (f, ["k", keys_of(f)[0]], None), {"as_index": False}, "max"),
    ("NA in an array key, dropna=False, sort=False", lambda f: (f, keys_of(f)[1], None),
     {"dropna": False, "sort": False}, "mean"),
    ("NA in an array key", lambda f: (f, [keys_of(f)[1], "k"], None), {}, "size"),
    ("named Index", lambda f: (f, keys_of(f)[2], None), {"as_index": False}, "min"),
    ("misaligned Series", lambda f: (*misaligned(f), None), {}, "sum"),
    ("misaligned Series, dropna=False", lambda f: (*misaligned(f), None),
     {"dropna": False, "as_index": False}, "count"),
    ("the frame's own column", lambda f: (f, f["k"], None), {"as_index": False}, "sum"),
    ("another Series named as a column", lambda f: (f, (f["w"] % 3).rename("k"), None),
     {"as_index": False}, "sum"),
    ("level names", lambda f: (f, None, ["inner", "outer"]), {"as_index": False}, "sum"),
    ("level name in by", lambda f: (f, ["outer", "k"], None), {}, "mean"),
    ("a key per row in a list", lambda f: (f, list(np.arange(len(f)) % 2), None), {}, "sum"),
]  # fmt: skip


@pytest.mark.parametrize("grouping, options, how", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])  # fmt: skip
def test_key_forms_as_pandas(frame, grouping, options, how):
    obj, by, level = grouping(frame)
    ours = orza_hash.groupby(obj, by, level=level, **options)
    theirs = obj.groupby(by, level=level, **options)
    for call in (lambda g: getattr(g, how)(), lambda g: g.agg([how, "first"])):
        expected, result = call(theirs), call(ours)
        if isinstance(expected, pd.Series):
            pd.testing.assert_series_equal(result, expected)
        else:
            pd.testing.assert_frame_equal(result, expected)


def test_selection_of_array_groups(frame):
    numbers = keys_of(frame)[0]
    pd.testing.assert_series_equal(
        orza_hash.groupby(frame, numbers)["v"].agg("sum"), frame.groupby(numbers)["v"].sum()
    )
    pd.testing.assert_frame_equal(
        orza_hash.groupby(frame, [numbers, "k"], as_index=False)[["w"]].size(),
        frame.groupby([numbers, "k"], as_index=False)[["w"]].size(),
    )


@pytest.mark.parametrize(
    "call, error, match",
    [
        (lambda f: orza_hash.groupby(f, np.arange(3)), ValueError, "same length"),
        (lambda f: orza_hash.groupby(f, level=2), IndexError, "Too many levels"),
        (lambda f: orza_hash.groupby(f.reset_index(), level=1), ValueError, "only valid with"),
        (lambda f: orza_hash.groupby(f.reset_index(), level="x"), ValueError, "not the name"),
        (lambda f: orza_hash.groupby(f["v"], level=0, as_index=False), TypeError, "as_index"),
        (lambda f: orza_hash.groupby(f), TypeError, "one of 'by' and 'level'"),
        (lambda f: orza_hash.groupby(f, pd.Grouper(key="k")), NotImplementedError, "Grouper"),
        (lambda f: orza_hash.groupby(f, len), NotImplementedError, "functions"),
        (lambda f: orza_hash.groupby(f, f.index), NotImplementedError, "MultiIndex"),
        (lambda f: orza_hash.groupby(f, {1: 2}), NotImplementedError, "dict"),
        (lambda f: orza_hash.groupby(f["v"], "k"), NotImplementedError, "labels"),
        (lambda f: orza_hash.groupby(f, "k", level=0), NotImplementedError, "both by and level"),
    ],
)
def test_refused_forms_name_them(frame, call, error, match):
    with pytest.raises(error, match=match):
        call(frame)
