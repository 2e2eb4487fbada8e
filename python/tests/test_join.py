"""orza_hash.join against DataFrame.join: a table of joins (how, index or `on` keys, repeated
and missing keys, shared column names), lists of frames, and the refusals."""

import warnings

import numpy as np
import pandas as pd
import pytest
from pandas.errors import MergeError

import orza_hash

HOWS = ["left", "right", "inner", "outer"]
SUFFIXES_KEYWORD = tuple(int(p) for p in pd.__version__.split(".")[:2]) >= (3, 1)


def sides(rng, repeated, missing, rows=40):
    """A left frame (key column `k`, nullable where `missing`, payload `a`, `b`) and a right
    frame indexed by keys partly shared with it (repeated index labels where `repeated`),
    holding `b` too."""
    k = pd.array(rng.integers(0, 12, rows), dtype="Int64")
    if missing:
        k[rng.random(rows) < 0.2] = pd.NA
    left = pd.DataFrame(
        {"k": k, "a": rng.random(rows), "b": rng.integers(0, 5, rows)},
        index=pd.Index(rng.permutation(rows) + 100, name="i"),
    )
    labels = rng.integers(6, 18, 15) if repeated else rng.permutation(np.arange(6, 21))
    right = pd.DataFrame(
        {"b": rng.random(15) < 0.5, "c": rng.integers(0, 9, 15)},
        index=pd.Index(labels, name="k"),
    )
    return left, right


def same(call_ours, call_pandas):
    """Both calls give equal frames, or raise the same exception type."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            expected = call_pandas()
    except Exception as error:  # pandas refuses: so must orza_hash, with the same type
        with pytest.raises(type(error)):
            call_ours()
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = call_ours()
    pd.testing.assert_frame_equal(result, expected)


def suffix_args(suffixes):
    if suffixes is None:
        return {}
    if SUFFIXES_KEYWORD:
        return {"suffixes": suffixes}
    return dict(zip(("lsuffix", "rsuffix"), suffixes))


@pytest.mark.parametrize("how", HOWS + ["cross"])
@pytest.mark.parametrize("keys", ["on", "index"])
@pytest.mark.parametrize("repeated", [False, True], ids=["unique", "repeated"])
@pytest.mark.parametrize("missing", [False, True], ids=["complete", "missing"])
@pytest.mark.parametrize(
    "suffixes", [None, ("_l", "_r"), (None, "_r")], ids=["bare", "both", "right"]
)
def test_join_matches_pandas(rng, how, keys, repeated, missing, suffixes):
    # `b` is in both frames: without suffixes pandas raises, as orza_hash must.
    left, right = sides(rng, repeated, missing)
    if keys == "index":
        left = left.set_index("k")
    on = "k" if keys == "on" else None
    kwargs = dict(on=on, how=how, **suffix_args(suffixes))
    same(lambda: orza_hash.join(left, right, **kwargs), lambda: left.join(right, **kwargs))
    if suffixes is not None and how != "cross":  # sorted, and a Series as the other side
        kwargs["sort"] = True
        same(lambda: orza_hash.join(left, right, **kwargs), lambda: left.join(right, **kwargs))
        c = right["c"]
        same(lambda: orza_hash.join(left, c, on=on, how=how), lambda: left.join(c, on=on, how=how))


@pytest.mark.parametrize("how", HOWS)
def test_multiindex_on_and_levels(rng, how):
    left = pd.DataFrame(
        {"k1": rng.integers(0, 4, 30), "k2": rng.integers(0, 3, 30), "v": rng.random(30)}
    )
    right = pd.DataFrame({"w": np.arange(8)}, index=pd.MultiIndex.from_product(
        [range(1, 5), range(2)], names=["k1", "k2"]))  # fmt: skip
    for kwargs in (dict(on=["k1", "k2"]), dict(on=["k1"]), dict()):
        same(
            lambda: orza_hash.join(left, right, how=how, **kwargs),
            lambda: left.join(right, how=how, **kwargs),
        )
    indexed = left.set_index(["k1", "k2"])  # index on index, both MultiIndexes, and one level
    same(lambda: orza_hash.join(indexed, right, how=how), lambda: indexed.join(right, how=how))
    flat = pd.DataFrame({"u": [5, 6, 7]}, index=pd.Index([1, 2, 9], name="k1"))
    same(lambda: orza_hash.join(indexed, flat, how=how), lambda: indexed.join(flat, how=how))


@pytest.mark.parametrize("how", HOWS + ["cross"])
@pytest.mark.parametrize("sort", [False, True])
def test_list_of_frames(how, sort):
    # Unique indexes of three dtypes (the union's and the intersection's dtypes differ), an
    # integer column that a left join takes to float where another frame has more labels,
    # and unnamed Series.
    a = pd.DataFrame(
        {"x": [1, 2, 3], "f": [True, False, True]}, index=pd.Index([3, 1, 2], name="n")
    )
    b = pd.DataFrame({"y": [10, 20]}, index=pd.Index([2, 5], dtype="int32", name="n"))
    c = pd.DataFrame({"z": [0.5, 1.5, 2.5]}, index=pd.Index([1, 2, 7], dtype="uint64"))
    s = pd.Series([7, 8, 9], index=[1, 3, 4])
    ranged = pd.DataFrame({"r": [4, 5]})  # a RangeIndex
    words = pd.DataFrame({"w": [1.0, 2.0]}, index=["3", "b"])  # no label equal to a number
    times = pd.DataFrame({"d": [1]}, index=pd.to_datetime(["2020-01-01"]))
    for others in ([b], [b, c], [s, b, s.rename("t")], [ranged], [words, c], [times], []):
        same(lambda: orza_hash.join(a, others, how=how, sort=sort),
             lambda: a.join(others, how=how, sort=sort))  # fmt: skip
    repeated = pd.DataFrame({"y": [1, 2, 3]}, index=[1, 1, 2])  # joined a frame at a time
    same(lambda: orza_hash.join(a, [repeated, b], how=how, sort=sort),
         lambda: a.join([repeated, b], how=how, sort=sort))  # fmt: skip


@pytest.mark.parametrize(
    "other, kwargs, error",
    [
        (pd.DataFrame({"x": [1]}), {}, ValueError),  # shared column, no suffix
        (pd.Series([1]), {}, ValueError),  # a Series without a name
        ([pd.DataFrame({"y": [1]})], {"on": "x"}, ValueError),
        ([pd.DataFrame({"x": [1]})], {}, ValueError),  # overlapping columns of a list
        (pd.DataFrame({"y": [1]}, index=[0]), {"how": "sideways"}, ValueError),
        (pd.DataFrame({"y": [1, 2]}, index=[0, 0]), {"validate": "1:1"}, MergeError),
        (pd.DataFrame({"y": [1]}, index=[0]), {"on": ["x", "x"]}, (ValueError, MergeError)),
        (3, {}, TypeError),
    ],
)
def test_refusals_are_pandas(other, kwargs, error):
    left = pd.DataFrame({"x": [0, 1]})
    with pytest.raises(error):
        left.join(other, **kwargs)
    with pytest.raises(error):
        orza_hash.join(left, other, **kwargs)
    with pytest.raises(TypeError, match="left"):
        orza_hash.join(left["x"], pd.DataFrame({"y": [1]}))


@pytest.mark.skipif(not SUFFIXES_KEYWORD, reason="pandas before 3.1 has lsuffix/rsuffix alone")
def test_lsuffix_warns_as_pandas():
    left, right = pd.DataFrame({"x": [0, 1]}), pd.DataFrame({"x": [1]})
    category = pd.errors.Pandas4Warning
    with pytest.warns(category, match="lsuffix"):
        result = orza_hash.join(left, right, lsuffix="_l")
    pd.testing.assert_frame_equal(result, left.join(right, suffixes=("_l", "")))
    with pytest.raises(ValueError, match="both"):
        orza_hash.join(left, right, lsuffix="_l", suffixes=("_a", "_b"))
