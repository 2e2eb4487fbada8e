"""orza_hash.merge with pandas.merge's keywords: a table of calls, each against pandas.merge
(the same frame, or the same exception type), and the cases where names repeat or collide."""

import numpy as np
import pandas as pd
import pytest
from pandas.errors import MergeError

import orza_hash

HAS_ANTI = "left_anti" in (pd.merge.__doc__ or "")


def frames(rng, rows=60, na=False):
    """Two frames with two integer key columns (k1 over a few values, k2 nullable where `na`),
    key columns named differently on the right as well, and shared payload names."""
    k2 = pd.array(rng.integers(0, 4, rows), dtype="Int64")
    if na:
        k2[rng.random(rows) < 0.2] = pd.NA
    left = pd.DataFrame(
        {
            "k1": rng.integers(0, 6, rows),
            "k2": k2,
            "v": rng.random(rows),
            "s": rng.integers(0, 3, rows).astype(str).astype(object),
        }
    )
    right_rows = rows // 2
    k2 = pd.array(rng.integers(0, 4, right_rows), dtype="Int64")
    if na:
        k2[rng.random(right_rows) < 0.2] = pd.NA
    right = pd.DataFrame(
        {
            "v": rng.integers(0, 9, right_rows),
            "k1": rng.integers(2, 8, right_rows).astype(np.int32),
            "k2": k2,
            "w": rng.random(right_rows) < 0.5,
        }
    )
    right["rk1"] = right["k1"]
    right["rk2"] = right["k2"]
    return left, right


HOWS = ["inner", "left", "right", "outer"] + (["left_anti", "right_anti"] if HAS_ANTI else [])

# (label, keyword arguments, how the right frame is shaped)
CALLS = [
    ("on one key", dict(on="k1"), None),
    ("on two keys", dict(on=["k1", "k2"]), None),
    ("common columns", dict(), "keys only"),
    ("left_on/right_on", dict(left_on="k1", right_on="rk1"), None),
    ("left_on/right_on lists", dict(left_on=["k1", "k2"], right_on=["rk1", "rk2"]), None),
    ("mixed names", dict(left_on=["k1", "k2"], right_on=["k1", "rk2"]), None),
    ("sorted", dict(on=["k2", "k1"], sort=True), None),
    ("sorted one key", dict(on="k2", sort=True), None),
    ("indicator", dict(on="k1", indicator=True), None),
    ("indicator named", dict(on=["k1", "k2"], indicator="where"), None),
    ("validate m:m", dict(on="k1", validate="m:m"), None),
    ("suffixes", dict(on="k1", suffixes=("", "_r")), None),
    ("suffix None", dict(on="k1", suffixes=(None, "_r")), None),
    ("right indexed by the key", dict(left_on="k1", right_index=True), "indexed by k1"),
    ("right indexed by two keys", dict(left_on=["k1", "k2"], right_index=True), "indexed by both"),
    ("left indexed by the key", dict(left_index=True, right_on="k1"), "left indexed"),
    ("both indexes", dict(left_index=True, right_index=True), "both indexed"),
    ("both indexes sorted", dict(left_index=True, right_index=True, sort=True), "both indexed"),
    ("index level by name", dict(on="k1"), "indexed by k1, left too"),
]


def shaped(left, right, shape):
    if shape == "keys only":
        return left, right[["k1", "k2", "w"]]
    if shape == "indexed by k1":
        return left, right.drop_duplicates("k1").set_index("k1")
    if shape == "indexed by both":
        return left, right.set_index(["k1", "k2"])
    if shape == "left indexed":
        return left.set_index("k1"), right
    if shape == "both indexed":
        return left.set_index("k1"), right.set_index("k1")
    if shape == "indexed by k1, left too":
        return left.set_index("k1"), right.set_index("k1")
    return left, right


def same_as_pandas(left, right, **kwargs):
    try:
        theirs = pd.merge(left, right, **kwargs)
    except Exception as error:  # pandas refuses: so must we, with the same type
        with pytest.raises(type(error)):
            orza_hash.merge(left, right, **kwargs)
        return None
    ours = orza_hash.merge(left, right, **kwargs)
    pd.testing.assert_frame_equal(ours, theirs)
    return ours


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("label, kwargs, shape", CALLS, ids=[call[0] for call in CALLS])
@pytest.mark.parametrize("na", [False, True], ids=["no NA", "NA keys"])
def test_keywords_as_pandas(rng, label, kwargs, shape, how, na):
    if na and shape == "indexed by both" and how in ("left", "left_anti"):
        pytest.skip("pandas' own left join on a MultiIndex fails on missing keys (TypeError)")
    left, right = shaped(*frames(rng, na=na), shape)
    same_as_pandas(left, right, how=how, **kwargs)


@pytest.mark.parametrize("how", ["inner", "left", "right", "outer"])
def test_empty_sides(rng, how):
    left, right = frames(rng)
    for a, b in [(left.iloc[:0], right), (left, right.iloc[:0]), (left.iloc[:0], right.iloc[:0])]:
        same_as_pandas(a, b, how=how, on=["k1", "k2"])
        same_as_pandas(a, b.set_index("k1"), how=how, left_on="k1", right_index=True)


def test_cross_join(rng):
    left, right = frames(rng, rows=7)
    same_as_pandas(left, right, how="cross")
    same_as_pandas(left, right, how="cross", suffixes=("_l", "_r"), indicator=True)
    same_as_pandas(left.iloc[:0], right, how="cross")
    with pytest.raises(MergeError, match="Can not pass on"):
        orza_hash.merge(left, right, how="cross", on="k1")


@pytest.mark.parametrize(
    "columns, distinct, rows",
    [
        # Ranges whose product fits 64 bits: the keys are packed into one word (the
        # factorizing path's steps are tested with wider keys in test_packed_keys.py).
        (6, 100, 3_000),
        (2, 90_000, 120_000),
    ],
)
def test_many_keys_combine_exactly(rng, columns, distinct, rows):
    # A wrong combination would pair rows whose keys differ.
    columns = {f"k{i}": rng.integers(0, distinct, rows) * (i + 1) for i in range(columns)}
    left = pd.DataFrame({**columns, "v": np.arange(rows)})
    right = left.sample(frac=0.5, random_state=1).reset_index(drop=True)
    last = list(columns)[-1]  # some right rows differ from every left row in one key only
    right[last] = right[last].where(rng.random(len(right)) < 0.8, 7)
    for how in ["inner", "left", "outer"]:
        same_as_pandas(left, right.rename(columns={"v": "w"}), how=how, on=list(columns))


class Tagged(pd.DataFrame):
    @property
    def _constructor(self):
        return Tagged


def test_subclasses_series_and_refusals(rng):
    left, right = frames(rng)
    result = same_as_pandas(Tagged(left), Tagged(right), on="k1")
    assert type(result) is Tagged
    same_as_pandas(left, right["k1"], on="k1")  # a named Series is its frame
    for bad in (right.to_numpy(), right["k1"].rename(None), [1, 2]):
        same_as_pandas(left, bad, on="k1")
    with pytest.raises(TypeError, match="passed as right"):
        orza_hash.merge(left, right.to_numpy(), on="k1")
    for kwargs in [
        dict(on="k1", left_on="k1"),
        dict(left_index=True),
        dict(on="k1", how="sideways"),
        dict(on="k1", validate="1:1"),
        dict(on="k1", validate="one_to_many"),
        dict(on="k1", validate="nonsense"),
        dict(on="k1", indicator=5),
        dict(on="k1", suffixes={"a": 1}),
        dict(left_on=["k1", "k2"], right_on="k1"),
        dict(on="nope"),
    ]:
        same_as_pandas(left, right, **kwargs)
    unique = right.drop_duplicates("k1")
    same_as_pandas(left, unique, on="k1", validate="m:1")
    same_as_pandas(left.drop_duplicates("k1"), unique, on="k1", validate="1:1")


def test_no_common_columns_is_a_merge_error():
    with pytest.raises(MergeError, match="No common columns"):
        orza_hash.merge(pd.DataFrame({"a": [1]}), pd.DataFrame({"b": [1]}))


# Repeated and colliding names: (left columns, right columns, on)
NAMES = [
    (["k", "a", "a"], ["k", "b"], "k"),  # repeated on the left: both kept
    (["k", "a", "a"], ["k", "a"], "k"),  # repeated and shared: both suffixed
    (["k", "a", "a_x"], ["k", "a"], "k"),  # a suffix makes a name collide: MergeError
    (["k", "a"], ["k", "a", "a_y"], "k"),
    (["k", "a"], ["a_x", "k", "a"], "k"),
]


@pytest.mark.parametrize("how", ["inner", "left", "outer", "cross"])
@pytest.mark.parametrize("left_names, right_names, on", NAMES)
def test_repeated_names_are_kept_and_collisions_refused(rng, left_names, right_names, on, how):
    left = pd.DataFrame(rng.integers(0, 4, (20, len(left_names))), columns=left_names)
    right = pd.DataFrame(rng.integers(0, 4, (10, len(right_names))), columns=right_names)
    kwargs = {} if how == "cross" else {"on": on}
    ours = same_as_pandas(left, right, how=how, **kwargs)
    if ours is not None:
        assert list(ours.columns).count("a") + list(ours.columns).count("a_x") >= 2
    if "a_x" in left_names and how != "cross":
        with pytest.raises(MergeError, match="duplicate columns"):
            orza_hash.merge(left, right, how=how, on=on)


@pytest.mark.parametrize("how", ["inner", "left", "right", "outer"])
@pytest.mark.parametrize(
    "left_dtype, right_dtype",
    [("UInt64", "int16"), ("int16", "UInt64"), ("Int64", "int32"), ("int64", "UInt8"),
     ("Int8", "Int64"), ("uint32", "Int16")],  # fmt: skip
)
def test_key_dtypes_of_each_side_with_missing_keys(rng, left_dtype, right_dtype, how):
    left = pd.DataFrame({"k": pd.array(rng.integers(0, 30, 80), dtype=left_dtype), "a": 1.0})
    right = pd.DataFrame({"k": pd.array(rng.integers(10, 40, 50), dtype=right_dtype), "b": 2})
    for frame in (left, right):
        if isinstance(frame["k"].dtype, pd.api.extensions.ExtensionDtype):  # holds NA
            frame.loc[rng.random(len(frame)) < 0.2, "k"] = pd.NA
    same_as_pandas(left, right, on="k", how=how)
    same_as_pandas(left, right, on="k", how=how, sort=True)
    same_as_pandas(left.iloc[:0], right, on="k", how=how)


@pytest.mark.parametrize(
    "left_keys, right_keys",
    [
        ([1, 2, 3], [3, 2, 1]),  # unique on both sides
        ([1, 2, 2, 1], [1, 2]),  # repeated on the left
        ([1, 2], [None, 1, None]),  # two missing keys repeat one another
        ([None, 1], [None, 2]),  # one missing key on each side: unique
    ],
)
@pytest.mark.parametrize("validate", ["1:1", "one_to_many", "m:1"])
def test_validate_finds_repeats_as_pandas(left_keys, right_keys, validate):
    left = pd.DataFrame({"k": pd.array(left_keys, dtype="Int64"), "j": 0, "a": 1.0})
    right = pd.DataFrame({"k": pd.array(right_keys, dtype="Int64"), "j": 0, "b": 2.0})
    for on in ("k", ["k", "j"]):  # one key, and two whose combination repeats alike
        try:
            expected = pd.merge(left, right, on=on, validate=validate)
        except MergeError as error:
            with pytest.raises(MergeError) as ours:
                orza_hash.merge(left, right, on=on, validate=validate)
            assert str(error) in str(ours.value)  # pandas' words and the repeated keys
            continue
        result = orza_hash.merge(left, right, on=on, validate=validate)
        pd.testing.assert_frame_equal(result, expected)


@pytest.mark.parametrize("how", ["inner", "left", "right", "outer"])
@pytest.mark.parametrize("sort", [False, True])
def test_keys_named_apart_keep_both_columns(rng, how, sort):
    # Keys of one dtype named apart, missing keys among them, and a left payload column
    # named like the right key (both take suffixes); mixed with a key named alike.
    left = pd.DataFrame({"k": pd.array(rng.integers(0, 6, 30), dtype="Int64"),
                         "j": rng.integers(0, 2, 30), "a": rng.random(30),
                         "rk": rng.integers(0, 9, 30)})  # fmt: skip
    left.loc[::7, "k"] = pd.NA
    right = pd.DataFrame({"rk": pd.array(rng.integers(3, 9, 12), dtype="Int64"),
                          "j": rng.integers(0, 2, 12), "a": rng.random(12) < 0.5})  # fmt: skip
    right.loc[::5, "rk"] = pd.NA
    for left_on, right_on in (("k", "rk"), (["k", "j"], ["rk", "j"])):
        kwargs = dict(left_on=left_on, right_on=right_on, how=how, sort=sort, indicator=True)
        pd.testing.assert_frame_equal(
            orza_hash.merge(left, right, **kwargs), pd.merge(left, right, **kwargs)
        )


INDEXES = {
    "int64": lambda v: pd.Index(v),
    "named int32": lambda v: pd.Index(v.astype(np.int32), name="n"),
    "uint64": lambda v: pd.Index(v.astype(np.uint64)),
    "float": lambda v: pd.Index(v.astype(float)),
    "Int64 with NA": lambda v: pd.Index(pd.array(np.where(v % 4 == 0, None, v), dtype="Int64")),
    "str": lambda v: pd.Index(v.astype(str)),
    "datetime": lambda v: pd.Index(pd.to_datetime(v, unit="D")),
}


@pytest.mark.parametrize("left_kind", list(INDEXES))
@pytest.mark.parametrize("right_kind", list(INDEXES))
def test_index_on_index_of_every_pair_of_dtypes(rng, left_kind, right_kind):
    # Indexes of unlike dtypes are joined as Index.join joins them (cast to a common dtype,
    # numbers with strings or datetimes included), the index named as pandas names it.
    left = pd.DataFrame({"a": rng.random(12), "x": rng.integers(0, 3, 12)},
                        index=INDEXES[left_kind](rng.integers(0, 8, 12)))  # fmt: skip
    right = pd.DataFrame({"b": rng.random(7) < 0.5, "x": rng.integers(0, 3, 7)},
                         index=INDEXES[right_kind](rng.integers(3, 11, 7)))  # fmt: skip
    for how in ("inner", "left", "right", "outer"):
        for sort in (False, True):
            same_as_pandas(left, right, left_index=True, right_index=True, how=how, sort=sort,
                           indicator=sort)  # fmt: skip
