"""orza_hash.groupby against DataFrame.groupby: every form of agg, column selection, the
aggregation methods and the group-by flags, over the value dtypes pandas aggregates."""

import numpy as np
import pandas as pd
import pytest

import orza_hash

AGGREGATIONS = ["sum", "mean", "min", "max", "count", "size", "nunique", "first", "last",
                "std", "var", "sem", "median", "prod", "any", "all"]  # fmt: skip


def value_frame(rng, rows=400, groups=30, na_keys=False):
    """A frame of two integer keys and value columns of every family, with missing values,
    and a group whose values are all missing."""
    key = pd.array(rng.integers(0, groups, rows), dtype="Int64")
    if na_keys:
        key[rng.random(rows) < 0.1] = pd.NA
    floats = rng.normal(size=rows)
    floats[rng.random(rows) < 0.2] = np.nan
    lonely = (key == 0).to_numpy(dtype=bool, na_value=False)  # group 0: all values missing
    floats[lonely] = np.nan
    nullable = pd.array(rng.integers(-50, 50, rows), dtype="Int32")
    nullable[rng.random(rows) < 0.2] = pd.NA
    nullable[lonely] = pd.NA
    flags = pd.array(rng.random(rows) < 0.5, dtype="boolean")
    flags[rng.random(rows) < 0.2] = pd.NA
    times = pd.Series(pd.to_datetime(1_700_000_000 + rng.integers(0, 10**6, rows), unit="s"))
    times[rng.random(rows) < 0.1] = pd.NaT
    words = pd.Series(rng.choice(["ant", "bee", "cat", "dog", "eel"], rows), dtype="str")
    words[rng.random(rows) < 0.1] = np.nan
    return pd.DataFrame(
        {
            "key": key,
            "store": rng.integers(0, 3, rows).astype(np.int16),
            "f64": floats,
            "f32": rng.normal(size=rows).astype(np.float32),
            "i64": rng.integers(-1000, 1000, rows),
            "u8": rng.integers(0, 5, rows).astype(np.uint8),
            "b": rng.random(rows) < 0.3,
            "I32": nullable,
            "B": flags,
            "F64": pd.array(np.where(rng.random(rows) < 0.2, np.nan, floats), dtype="Float64"),
            "dt": times,
            "td": times - pd.Timestamp("2023-01-01"),
            "s": words,
            "f16": rng.normal(size=rows).astype(np.float16),
            "u64": rng.integers(2**63, 2**64 - 1, rows, dtype=np.uint64, endpoint=True),
            "tz": times.dt.tz_localize("UTC").dt.tz_convert("Europe/Oslo"),
            "o": pd.Series(rng.choice(["x", "y", None], rows), dtype=object),
        }
    )


def same(ours_call, theirs_call):
    """The same result, or the same exception type."""
    try:
        theirs = theirs_call()
    except Exception as error:
        with pytest.raises(type(error)):
            ours_call()
        return None
    ours = ours_call()
    if isinstance(theirs, pd.DataFrame):
        pd.testing.assert_frame_equal(ours, theirs, check_exact=False)
    else:
        pd.testing.assert_series_equal(ours, theirs, check_exact=False)
    return ours


COLUMNS = ["f64", "f32", "f16", "i64", "u8", "u64", "b", "I32", "B", "F64", "dt", "tz", "td", "s",
           "o"]  # fmt: skip


@pytest.mark.parametrize("how", AGGREGATIONS)
@pytest.mark.parametrize("column", COLUMNS)
def test_every_aggregation_of_every_value_dtype(rng, how, column):
    frame = value_frame(rng)
    same(
        lambda: orza_hash.groupby(frame, "key")[column].agg(how),
        lambda: frame.groupby("key")[column].agg(how),
    )


OPTIONS = [
    ("sum", dict(min_count=3)),
    ("prod", dict(min_count=2)),
    ("min", dict(min_count=4)),
    ("max", dict(min_count=4)),
    ("first", dict(skipna=False)),
    ("last", dict(min_count=5)),
    ("std", dict(ddof=0)),
    ("var", dict(ddof=2)),
    ("sem", dict(ddof=0)),
    ("nunique", dict(dropna=False)),
    ("any", dict(skipna=False)),
    ("all", dict(skipna=False)),
]


@pytest.mark.parametrize("how, options", OPTIONS)
@pytest.mark.parametrize("column", ["f64", "i64", "b", "I32", "F64", "s", "dt"])
def test_aggregation_options(rng, how, options, column):
    frame = value_frame(rng)
    same(
        lambda: getattr(orza_hash.groupby(frame, "key")[column], how)(**options),
        lambda: getattr(frame.groupby("key")[column], how)(**options),
    )


NUMERIC = ["key", "store", "f64", "i64", "u8", "b", "I32", "F64"]

# (label, function of a groupby-like object -> result)
FORMS = [
    ("one name", lambda g: g.agg("sum")),
    ("a list", lambda g: g.agg(["min", "max", "mean"])),
    ("a dict of names", lambda g: g.agg({"f64": "mean", "i64": "max"})),
    ("a dict of lists", lambda g: g.agg({"f64": ["mean", "std"], "I32": "sum"})),
    ("named", lambda g: g.agg(total=("f64", "sum"), most=("i64", "max"), n=("b", "size"))),
    ("named tuples", lambda g: g.agg(total=pd.NamedAgg("u8", "sum"))),
    ("numpy functions", lambda g: g.agg([np.sum, np.mean])),
    ("options through agg", lambda g: g.agg("std", ddof=0)),
    ("[col] name", lambda g: g["f64"].agg("mean")),
    ("[col] list", lambda g: g["i64"].agg(["sum", "median"])),
    ("[col] named", lambda g: g["i64"].agg(low="min", high="max")),
    ("[[cols]]", lambda g: g[["f64", "b"]].agg("max")),
    ("method", lambda g: g.mean()),
    ("method on [col]", lambda g: g["u8"].sum()),
    ("count", lambda g: g.count()),
    ("size", lambda g: g.size()),
    ("[col] size", lambda g: g["I32"].size()),
    ("[[cols]] size", lambda g: g[["f64"]].size()),
    ("nunique", lambda g: g.nunique()),
    ("the key column in a dict", lambda g: g.agg({"store": "sum"})),
]


@pytest.mark.parametrize("label, form", FORMS, ids=[form[0] for form in FORMS])
@pytest.mark.parametrize(
    "by, flags",
    [
        ("key", {}),
        ("key", dict(sort=False)),
        ("key", dict(as_index=False)),
        ("key", dict(dropna=False)),
        ("key", dict(dropna=False, sort=False)),
        (["store", "key"], {}),
        (["key", "store"], dict(sort=False, dropna=False)),
        (["store", "key"], dict(as_index=False)),
    ],
    ids=["one key", "unsorted", "as_index=False", "NA group", "NA group unsorted",
         "two keys", "two keys unsorted with NA", "two keys as columns"],  # fmt: skip
)
def test_forms_and_flags(rng, label, form, by, flags):
    frame = value_frame(rng, na_keys=True)[NUMERIC]
    same(
        lambda: form(orza_hash.groupby(frame, by, **flags)),
        lambda: form(frame.groupby(by, **flags)),
    )


@pytest.mark.parametrize(
    "call",
    [
        lambda g: g.agg("nonsense"),  # AttributeError
        lambda g: g.agg({"nope": "sum"}),  # KeyError
        lambda g: g.agg({"total": ("f64", "sum")}),  # KeyError: a dict is not named aggregation
        lambda g: g.agg(),  # TypeError
        lambda g: g["f64"].agg({"a": "sum"}),  # SpecificationError
        lambda g: g["nope"],  # KeyError
        lambda g: g.agg(["f64"]),  # AttributeError
        lambda g: g["s"].mean(),  # TypeError: strings have no mean
        lambda g: g["dt"].sum(),  # TypeError
        lambda g: g["dt"].var(),  # TypeError
    ],
)
def test_refusals_as_pandas(rng, call):
    frame = value_frame(rng)
    same(lambda: call(orza_hash.groupby(frame, "key")), lambda: call(frame.groupby("key")))


def test_bad_arguments_name_them(rng):
    frame = value_frame(rng)
    with pytest.raises(KeyError, match="no column 'nope'"):
        orza_hash.groupby(frame, "nope")
    periods = frame.assign(p=pd.period_range("2020-01", periods=len(frame), freq="M"))
    with pytest.raises(TypeError, match="key column 'p' has dtype period"):
        orza_hash.groupby(periods, "p").sum()
    with pytest.raises(TypeError, match="sort must be a bool"):
        orza_hash.groupby(frame, "key", sort="yes")
    with pytest.raises(TypeError, match="df must be a DataFrame or a Series"):
        orza_hash.groupby(frame["key"].to_numpy(), "key")
    with pytest.raises(NotImplementedError, match="groups given as Groupers"):
        orza_hash.groupby(frame, pd.Grouper(key="key"))


@pytest.mark.parametrize("columns, distinct, rows", [(5, 200, 5_000), (2, 90_000, 120_000)])
def test_many_key_columns_combine_exactly(rng, columns, distinct, rows):
    # Five keys of 200 values, two of 90,000: ranges whose product fits 64 bits, packed into
    # one word (test_packed_keys.py tests the factorizing path's steps with wider keys); any
    # mistake merges or splits groups.
    frame = pd.DataFrame({f"k{i}": rng.integers(0, distinct, rows) for i in range(columns)})
    frame["v"] = rng.random(rows)
    keys = [f"k{i}" for i in range(columns)]
    for sort in (True, False):
        same(
            lambda: orza_hash.groupby(frame, keys, sort=sort).agg({"v": ["sum", "size"]}),
            lambda: frame.groupby(keys, sort=sort).agg({"v": ["sum", "size"]}),
        )


def test_groupby_agg_is_the_same_call(rng):
    frame = value_frame(rng)[NUMERIC]
    for agg in ["mean", ["sum", "max"], {"f64": "median", "I32": ["first", "last"]}]:
        same(
            lambda: orza_hash.groupby_agg(frame, "key", agg),
            lambda: frame.groupby("key").agg(agg),
        )


@pytest.mark.parametrize(
    "call",
    [
        lambda g: g.sum(),
        lambda g: g.agg(["min", "max"]),
        lambda g: g.agg({"v": "sum"}),
        lambda g: g.agg(total=("v", "sum")),
        lambda g: g["v"].agg("mean"),
    ],
)
def test_repeated_value_column_names_are_each_aggregated(rng, call):
    frame = pd.DataFrame(rng.integers(0, 9, (50, 4)), columns=["key", "v", "w", "v"])
    same(lambda: call(orza_hash.groupby(frame, "key")), lambda: call(frame.groupby("key")))


@pytest.mark.parametrize(
    "call",
    [
        lambda g: g["i64"].agg(lambda x: x.max() - x.min()),
        lambda g: g["f64"].agg([np.sum, "mean", lambda x: x.iloc[0], lambda x: len(x)]),
        lambda g: g.agg(lambda x: x.sum() * 2),
        lambda g: g.agg({"i64": [lambda x: x.mean(), "max"], "u8": lambda x: x.nunique()}),
        lambda g: g.agg(spread=("f64", lambda x: x.max() - x.min())),
        lambda g: g["I32"].agg(lambda x: x.sum()),
        lambda g: g["i64"].agg(lambda x, scale: x.sum() * scale, scale=3),
    ],
)
def test_functions_of_ones_own(rng, call):
    frame = value_frame(rng)[NUMERIC]
    same(lambda: call(orza_hash.groupby(frame, "key")), lambda: call(frame.groupby("key")))
