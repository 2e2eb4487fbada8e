"""Keys of every dtype in factorize, merge and groupby_agg, against pandas."""

import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import orza_hash
from orza_hash import _core, _key_columns, _keys
from orza_hash.merge import BuiltSide, merge_built

STRINGS = ["", "a", "ab", "ü-x", "a\x00b", "a string of more than sixteen bytes", "Z"]
DATES = ["1970-01-01", "2020-02-29 12:30:01", "1900-06-01", "2200-12-31", "2001-09-09 01:46:40"]


def _dates():
    return pd.to_datetime(DATES, format="ISO8601")


# name -> (function giving the distinct keys of the column, whether the column can hold NA)
POOLS = {
    "int8": (lambda: np.array([-128, 0, 7, 127, -3], dtype=np.int8), False),
    "uint64": (lambda: np.array([0, 5, 2**63, 2**64 - 1, 9], dtype=np.uint64), False),
    "int64": (lambda: np.array([-(2**63), 2**62, -1, 0, 2**63 - 1]), False),
    "bool": (lambda: np.array([True, False]), False),
    "float16": (lambda: np.array([-0.0, 1.5, -2.25, 65504, 0.1], np.float16), True),
    "float32": (lambda: np.array([-0.0, 1.5, -2.25, 3e38, 1e-40], np.float32), True),
    "float64": (lambda: np.array([-0.0, 1.5, -2.25, 1e300, -5e-324, np.inf]), True),
    "datetime64[s]": (lambda: _dates().as_unit("s").to_numpy(), True),
    "datetime64[ns]": (lambda: _dates()[[0, 1, 4]].as_unit("ns").to_numpy(), True),
    "timedelta64[ms]": (lambda: pd.to_timedelta([-5, 0, 3, 10**9], "ms").as_unit("ms"), True),
    "datetime tz": (lambda: _dates().tz_localize("UTC").tz_convert("Asia/Tokyo"), True),
    "Int32": (lambda: pd.array([-5, 0, 2**31 - 1, 12], dtype="Int32"), True),
    "boolean": (lambda: pd.array([True, False], dtype="boolean"), True),
    "Float64": (lambda: pd.array([-0.0, 1.5, -2.25, 1e300], dtype="Float64"), True),
    "int64[pyarrow]": (lambda: pd.array([-(2**40), 3, 0], dtype="int64[pyarrow]"), True),
    "double[pyarrow]": (lambda: pd.array([-1.5, 0.0, 2.5], dtype="double[pyarrow]"), True),
    "bool[pyarrow]": (lambda: pd.array([True, False], dtype="bool[pyarrow]"), True),
    "timestamp[pyarrow]": (
        lambda: pd.array(_dates()).astype(pd.ArrowDtype(pa.timestamp("us"))),
        True,
    ),
    "category": (
        lambda: pd.Categorical(["m", "z", "a"], categories=["z", "a", "q", "m"]),
        True,
    ),
    # The same categories in another order, and other categories.
    "category permuted": (
        lambda: pd.Categorical(["m", "z", "a"], categories=["q", "m", "a", "z"]),
        True,
    ),
    "category other": (lambda: pd.Categorical(["m", "b", "a"], categories=["b", "m", "a"]), True),
    "object": (lambda: np.array(STRINGS, dtype=object), True),
    "str": (lambda: pd.array(STRINGS, dtype="str"), True),
    "string[python]": (lambda: pd.array(STRINGS, dtype="string[python]"), True),
    "string[pyarrow]": (lambda: pd.array(STRINGS, dtype="string[pyarrow]"), True),
    "large_string[pyarrow]": (
        lambda: pd.array(STRINGS, dtype=pd.ArrowDtype(pa.large_string())),
        True,
    ),
}


def _cases(frames):
    """(name, with_na) of every pool; for frame operations without float16 keys, on which
    pandas neither merges nor groups (it makes no float16 Index)."""
    out = []
    for name, (_, has_na) in POOLS.items():
        if name == "float16" and frames:
            continue
        for na in (False, True)[: 1 + has_na]:
            out.append(pytest.param(name, na, id=f"{name}-{'na' if na else 'full'}"))
    return out


CASES = _cases(frames=False)
FRAME_CASES = _cases(frames=True)


def keys_of(rng, name, with_na, rows=60):
    """`rows` keys drawn from the pool (a few left out), NA at some rows if `with_na`."""
    pool = POOLS[name][0]()
    pool = pd.Series(pool, dtype=pool.dtype)  # an object pool stays object (not str)
    keys = pool.take(rng.integers(0, max(len(pool) - 1, 1), 2 * rows))
    if with_na:
        keys = keys.where(rng.random(2 * rows) > 0.2)
    # Every other row: keys that are a strided view of their data.
    return keys.iloc[::2].reset_index(drop=True)


@pytest.fixture(params=[False, True], ids=["appearance", "sorted"])
def sort(request):
    return request.param


@pytest.mark.parametrize("name, with_na", CASES)
def test_factorize(rng, name, with_na, sort):
    keys = keys_of(rng, name, with_na)
    array = keys.to_numpy() if isinstance(keys.dtype, np.dtype) else keys.array
    # pandas makes no Index of float16 keys (nor uniques of a Series of them).
    containers = (array,) if name == "float16" else (keys, array, pd.Index(keys))
    for given in containers:
        for sentinel in (True, False):
            theirs = pd.factorize(given, sort=sort, use_na_sentinel=sentinel)
            codes, uniques = orza_hash.factorize(given, sort=sort, use_na_sentinel=sentinel)
            np.testing.assert_array_equal(codes, theirs[0])
            assert type(uniques) is type(theirs[1])
            if isinstance(uniques, pd.Index):
                pd.testing.assert_index_equal(uniques, theirs[1], exact=True)
            elif isinstance(uniques, np.ndarray):  # compared as Series: NaN equals NaN
                pd.testing.assert_series_equal(
                    pd.Series(uniques, dtype=uniques.dtype),
                    pd.Series(theirs[1], dtype=theirs[1].dtype),
                )
            else:
                pd.testing.assert_extension_array_equal(uniques, theirs[1])


@pytest.mark.parametrize("how", ["inner", "left", "right", "outer"])
@pytest.mark.parametrize("name, with_na", FRAME_CASES)
def test_merge(rng, name, with_na, how):
    left = pd.DataFrame({"k": keys_of(rng, name, with_na, 40), "a": np.arange(40)})
    right = pd.DataFrame({"k": keys_of(rng, name, with_na, 30), "b": np.arange(30.0)})
    expected = pd.merge(left, right, on="k", how=how)
    pd.testing.assert_frame_equal(orza_hash.merge(left, right, on="k", how=how), expected)


@pytest.mark.parametrize("name, with_na", FRAME_CASES)
def test_groupby_agg(rng, name, with_na):
    frame = pd.DataFrame({"k": keys_of(rng, name, with_na), "v": rng.normal(size=60)})
    agg = {"v": ["sum", "count", "mean", "min"]}
    expected = frame.groupby("k").agg(agg)
    pd.testing.assert_frame_equal(orza_hash.groupby_agg(frame, "k", agg), expected)


def _outcome(call):
    """The frame a merge gives, or its error's type and message, and the warnings' messages."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = call()
        except (TypeError, ValueError) as error:
            result = (type(error), str(error).removeprefix("orza_hash.merge: "))
    return result, [str(w.message) for w in caught]


MIXED = [
    ("int64", "float64"),
    ("int8", "uint64"),
    ("int64", "Int32"),
    ("float32", "float64"),
    ("bool", "int8"),
    ("datetime64[s]", "datetime64[ns]"),
    ("datetime tz", "datetime64[s]"),
    ("object", "string[pyarrow]"),
    ("str", "category"),
    ("int64", "str"),
    ("timedelta64[ms]", "int64"),
    ("category", "category permuted"),
    ("category", "category other"),
    ("int8", "category"),
]


@pytest.mark.parametrize("how", ["inner", "outer"])
@pytest.mark.parametrize("left_name, right_name", MIXED)
def test_merge_of_mixed_key_dtypes(rng, left_name, right_name, how):
    """Where pandas joins keys of two dtypes, the same frame; where it refuses, its error."""
    left = pd.DataFrame({"k": keys_of(rng, left_name, False, 30), "a": np.arange(30)})
    right = pd.DataFrame({"k": keys_of(rng, right_name, False, 20), "b": np.arange(20)})
    if right_name == "float64":  # some floats that equal an integer key
        right["k"] = right["k"].where(rng.random(20) < 0.5, left["k"][:20].astype(float))
    theirs, their_warnings = _outcome(lambda: pd.merge(left, right, on="k", how=how))
    ours, our_warnings = _outcome(lambda: orza_hash.merge(left, right, on="k", how=how))
    if isinstance(theirs, pd.DataFrame):
        pd.testing.assert_frame_equal(ours, theirs)
    else:
        assert ours == theirs
    assert our_warnings == their_warnings


@pytest.mark.parametrize("how", ["inner", "left", "right", "outer"])
@pytest.mark.parametrize("name", ["int64", "datetime tz", "str"])
def test_merge_with_a_side_without_rows(rng, name, how):
    """A frame without rows has a key column of object dtype, which pandas joins with any."""
    full = pd.DataFrame({"k": keys_of(rng, name, name != "int64", 20), "a": np.arange(20)})
    empty = pd.DataFrame({"k": [], "b": []})
    for left, right in ((full, empty), (empty, full)):
        expected = pd.merge(left, right, on="k", how=how)
        pd.testing.assert_frame_equal(orza_hash.merge(left, right, on="k", how=how), expected)


def _unobserved_frame():
    # Categories no row holds ("c", "d"), a missing key, and a second key of plain integers.
    return pd.DataFrame(
        {
            "k": pd.Categorical(["b", "a", "b", None, "a"], categories=["c", "b", "a", "d"]),
            "o": pd.Categorical(list("yyxxx"), categories=["x", "y", "z"], ordered=True),
            "j": [2.0, np.nan, 1.0, 2.0, 1.0],
            "v": [1, 2, 3, 4, 5],
            "f": [1.5, np.nan, 2.0, 4.0, np.nan],
            "n": pd.array([1, None, 3, 4, None], dtype="Int64"),
            "b": [True, False, True, False, True],
            "s": pd.array(["p", "q", "r", "s", "t"], dtype="str"),
        }
    )


@pytest.mark.parametrize("by", ["k", ["k", "j"], ["j", "k"], ["o", "k"]], ids=str)
@pytest.mark.parametrize("sort", [True, False], ids=["sorted", "appearance"])
@pytest.mark.parametrize(
    "agg",
    [
        "sum", "count", "size", "mean", "min", "max", "first", "last", "nunique", "prod",
        "any", "all", "std", "median",
        {"v": ["sum", "min"], "s": ["min", "count", "sum"], "n": "mean"},
    ],
    ids=str,
)  # fmt: skip
def test_categorical_groups_of_unobserved_categories(by, sort, agg):
    frame = _unobserved_frame()
    if isinstance(agg, str) and agg in ("mean", "std", "median", "prod"):
        frame = frame.drop(columns="s")  # no string means (pandas refuses them too)
    keys = [by] if isinstance(by, str) else by
    frame = frame.drop(columns=[c for c in ("k", "o", "j") if c not in keys])
    # dropna=False: the missing key of "j" a group (the categoricals' missing keys filled).
    filled = frame.copy()
    for name in ("k", "o"):
        if name in filled:
            filled[name] = filled[name].fillna(filled[name].cat.categories[1])
    for as_index, dropna in ((True, True), (False, True), (True, False)):
        data = frame if dropna else filled
        options = dict(sort=sort, observed=False, as_index=as_index, dropna=dropna)
        expected = data.groupby(by, **options).agg(agg)
        got = orza_hash.groupby(data, by, **options).agg(agg)
        if isinstance(expected, pd.Series):
            pd.testing.assert_series_equal(got, expected)
        else:
            pd.testing.assert_frame_equal(got, expected)
    assert orza_hash.groupby(frame, by, observed=False).ngroups == frame.groupby(
        by, observed=False
    ).ngroups


def test_unobserved_categories_beside_a_missing_key_group_are_refused():
    frame = pd.DataFrame({"k": pd.Categorical(["a", None], categories=["a", "b"]), "v": [1.0, 2]})
    with pytest.raises(NotImplementedError, match="key column 'k' holds missing keys"):
        orza_hash.groupby(frame, "k", observed=False, dropna=False).sum()


@pytest.fixture(params=[0, 3], ids=["constant hash", "3-bit hash"])
def colliding(request):
    """String hashes narrowed so that different strings collide."""
    previous = _core.set_string_hash_bits(request.param)
    yield
    _core.set_string_hash_bits(previous)


@pytest.mark.parametrize("name", ["object", "string[pyarrow]", "large_string[pyarrow]"])
def test_colliding_string_hashes_give_pandas_answers(rng, colliding, name):
    keys = keys_of(rng, name, True, 80)
    for sort in (False, True):
        codes, uniques = orza_hash.factorize(keys, sort=sort)
        expected_codes, expected_uniques = pd.factorize(keys, sort=sort)
        np.testing.assert_array_equal(codes, expected_codes)
        pd.testing.assert_index_equal(uniques, expected_uniques, exact=True)
    frame = pd.DataFrame({"k": keys, "v": np.arange(80.0)})
    # One side's strings as exact words in string order (what several key columns combine).
    [ranked], _ = _keys.common([_key_columns.read(frame, "k", "groupby_agg")], None)
    present = expected_codes >= 0
    np.testing.assert_array_equal(ranked.values[present], expected_codes[present])
    agg = {"v": ["sum", "count"]}
    pd.testing.assert_frame_equal(
        orza_hash.groupby_agg(frame, "k", agg), frame.groupby("k").agg(agg)
    )
    other = pd.DataFrame({"k": keys_of(rng, name, True, 50), "w": np.arange(50)})
    for how in ("inner", "left", "outer"):
        expected = pd.merge(frame, other, on="k", how=how)
        pd.testing.assert_frame_equal(orza_hash.merge(frame, other, on="k", how=how), expected)
        if how != "outer":  # a built side probed later: each pair of hashes is checked
            side = BuiltSide(other, "k")
            pd.testing.assert_frame_equal(merge_built(frame, side, how), expected)


@pytest.mark.parametrize(
    "left_name, right_name",
    [("object", "object"), ("str", "str"), ("object", "str"), ("str", "string[pyarrow]"),
     ("string[pyarrow]", "object")],
)  # fmt: skip
def test_unordered_string_joins_take_exact_codes(rng, colliding, left_name, right_name):
    """Inner, left and right merges without sort code the strings of both sides by first
    appearance, not in string order; colliding hashes must still join only equal strings,
    and missing keys (NaN, None, NA) join one another as in pandas."""
    left = pd.DataFrame({"k": keys_of(rng, left_name, True, 70), "a": np.arange(70.0)})
    right = pd.DataFrame({"k": keys_of(rng, right_name, True, 40), "b": np.arange(40)})
    if left_name == "object":
        left.loc[::9, "k"] = None  # None beside NaN: both missing, as pandas joins them
    [left_code], [right_code] = _keys.common(
        [_key_columns.read(left, "k", "merge")],
        [_key_columns.read(right, "k", "merge")],
        ordered=False,
    )
    assert left_code.key.domain == ("code",)  # no ranks: the strings were not sorted
    both = pd.concat([left["k"].astype(object), right["k"].astype(object)], ignore_index=True)
    codes = np.concatenate([left_code.values, right_code.values]).astype(np.int64)
    present = both.notna().to_numpy()
    expected, _ = pd.factorize(both[present])
    np.testing.assert_array_equal(codes[present], expected)
    for how in ("inner", "left", "right"):
        for sort in (False, True):
            for one, other in ((left, right), (left.iloc[:0], right), (left, right.iloc[:0])):
                expected = pd.merge(one, other, on="k", how=how, sort=sort)
                ours = orza_hash.merge(one, other, on="k", how=how, sort=sort)
                pd.testing.assert_frame_equal(ours, expected)
    grouped = orza_hash.groupby(left, "k", sort=False, dropna=False).agg({"a": ["sum", "size"]})
    expected = left.groupby("k", sort=False, dropna=False).agg({"a": ["sum", "size"]})
    pd.testing.assert_frame_equal(grouped, expected)


@pytest.mark.parametrize("bits", [64, 0], ids=["full hash", "constant hash"])
def test_several_key_columns_of_other_dtypes(rng, bits):
    """Strings, floats and times combined into one word per row, exactly."""
    previous = _core.set_string_hash_bits(bits)
    try:
        names = ["str", "float64", "datetime tz"]

        def frame(rows, value):
            keys = {f"k{i}": keys_of(rng, name, True, rows) for i, name in enumerate(names)}
            return pd.DataFrame({**keys, value: np.arange(float(rows))})

        left, right = frame(60, "a"), frame(40, "b")
        on = ["k0", "k1", "k2"]
        for how in ("inner", "outer"):
            expected = pd.merge(left, right, on=on, how=how)
            pd.testing.assert_frame_equal(orza_hash.merge(left, right, on=on, how=how), expected)
        for dropna in (True, False):
            expected = left.groupby(on, dropna=dropna).agg({"a": ["sum", "size"]})
            ours = orza_hash.groupby(left, on, dropna=dropna).agg({"a": ["sum", "size"]})
            pd.testing.assert_frame_equal(ours, expected)
    finally:
        _core.set_string_hash_bits(previous)


def test_refusals_name_the_column():
    frame = pd.DataFrame({"k": pd.array([pd.Period("2020-01", "M")] * 3), "v": [1.0, 2, 3]})
    with pytest.raises(TypeError, match="key column 'k' has dtype period"):
        orza_hash.groupby_agg(frame, "k", {"v": "sum"})
    with pytest.raises(TypeError, match="holds mixed values"):
        orza_hash.factorize(np.array(["a", 1.5, b"x"], dtype=object))
