"""orza_hash.dask on the synchronous scheduler, against Dask's and pandas' own operations."""

import warnings

import numpy as np
import pandas as pd
import pytest
from dask_frames import canonical, cuts_for, merged_by, partitioned
from frames import KEY_PATTERNS, frame

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")
import orza_hash.dask as ohd


@pytest.fixture(autouse=True)
def synchronous():
    with dask.config.set(scheduler="synchronous"):
        yield


# (left partitions, right partitions, broadcast): shuffled both ways, a side broadcast because
# it is in one partition, broadcast forced, and both sides in one partition.
LAYOUTS = {
    "shuffled": ("even", "empty", None),
    "right in one": ("empty", "one", None),
    "left in one": ("one", "even", None),
    "broadcast forced": ("even", "empty", True),
    "one and one": ("one", "one", False),
}


def left_and_right(rng, pattern, left_dtype="int64", right_dtype="int64", na=0.0):
    keys = KEY_PATTERNS[pattern]
    left_keys = keys(rng, 400)
    right_keys = np.concatenate([rng.choice(left_keys, 50), keys(rng, 50)])
    # Missing keys where the dtype holds them.
    left = frame(rng, left_keys, left_dtype, payload="l", na_fraction=na * left_dtype[0].isupper())
    right = frame(rng, right_keys, right_dtype, na_fraction=na * right_dtype[0].isupper())
    return left, right


def check_merge(left, right, how, layout):
    left_shape, right_shape, broadcast = LAYOUTS[layout]
    if how == "outer" and broadcast:
        broadcast = None
    lazy_left = partitioned(left, cuts_for(len(left), left_shape))
    lazy_right = partitioned(right, cuts_for(len(right), right_shape))
    ours = ohd.merge(lazy_left, lazy_right, "key", how=how, broadcast=broadcast).compute()
    with warnings.catch_warnings():  # of differing key dtypes
        warnings.simplefilter("ignore", UserWarning)
        theirs = dd.merge(lazy_left, lazy_right, on="key", how=how).compute()
    pd.testing.assert_frame_equal(canonical(ours), canonical(theirs))
    # Dask's answer is pandas' answer up to row order: both are checked against it.
    pd.testing.assert_frame_equal(
        canonical(ours), canonical(pd.merge(left, right, on="key", how=how))
    )


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("how", ["inner", "left", "right", "outer"])
def test_merge_layouts(rng, how, layout):
    check_merge(*left_and_right(rng, "spread"), how, layout)


@pytest.mark.parametrize("pattern", ["all equal", "skewed", "edge keys", "negative and wide"])
@pytest.mark.parametrize("layout", ["shuffled", "right in one"])
def test_merge_key_patterns(rng, pattern, layout):
    for how in ("inner", "left"):
        check_merge(*left_and_right(rng, pattern), how, layout)


@pytest.mark.parametrize("layout", ["shuffled", "right in one", "left in one"])
def test_merge_int32_against_int64_and_missing_keys(rng, layout):
    for how in ("inner", "right", "outer"):
        check_merge(*left_and_right(rng, "spread", "int32", "int64"), how, layout)
        check_merge(*left_and_right(rng, "spread", "Int64", "Int64", na=0.2), how, layout)
        check_merge(*left_and_right(rng, "spread", "int64", "Int32", na=0.2), how, layout)


def test_merge_refuses_what_cannot_be_done(rng):
    left, right = left_and_right(rng, "spread")
    lazy_left, lazy_right = partitioned(left, [100]), partitioned(right, [10])
    with pytest.raises(ValueError, match="outer join cannot broadcast"):
        ohd.merge(lazy_left, lazy_right, "key", how="outer", broadcast=True)
    numbers = partitioned(pd.DataFrame({"z": np.array([1j, 2j])}), [1])
    with pytest.raises(TypeError, match="key column 'z' has dtype complex128"):
        ohd.factorize(numbers["z"])
    # Aggregations whose partial results do not combine, and names pandas does not know.
    with pytest.raises(NotImplementedError, match=r"agg\['l_int'\]: 'median' does not combine"):
        ohd.groupby_agg(lazy_left, "l_float", {"l_int": "median"})
    with pytest.raises(NotImplementedError, match="agg: 'cumsum' does not combine"):
        ohd.groupby_agg(lazy_left, "l_float", agg=None, total=("l_int", "cumsum"))
    with pytest.raises(AttributeError, match="agg: 'nope' is not a valid function"):
        ohd.groupby_agg(lazy_left, "l_float", ["sum", "nope"])
    times = partitioned(pd.DataFrame({"k": [1, 2], "t": pd.to_datetime([0, 1])}), [1])
    with pytest.raises(NotImplementedError, match="std of column 't' of dtype datetime64"):
        ohd.groupby_agg(times, "k", {"t": ["min", "std"]})
    with pytest.raises(TypeError, match="named aggregation 'total' must be a tuple"):
        ohd.groupby_agg(lazy_left, "l_float", agg=None, total="l_int")


@pytest.mark.parametrize("shape", ["one", "even", "empty"])
@pytest.mark.parametrize("sort", [False, True])
@pytest.mark.parametrize(
    "pattern, dtype, na",
    [
        ("spread", "int64", 0.0),
        ("edge keys", "uint32", 0.0),
        ("skewed", "int32", 0.0),
        ("spread", "Int64", 0.25),
        ("all equal", "int64", 0.0),
    ],
)
def test_factorize_as_pandas_of_the_whole_column(rng, shape, sort, pattern, dtype, na):
    keys = frame(rng, KEY_PATTERNS[pattern](rng, 600), dtype, na_fraction=na)["key"]
    keys.index = keys.index * 3 + 1000  # codes keep the input's index
    series = partitioned(keys.to_frame(), cuts_for(len(keys), shape))["key"]
    codes, uniques = ohd.factorize(series, sort=sort)
    expected_codes, expected_uniques = pd.factorize(keys, sort=sort)
    assert isinstance(uniques, np.ndarray)
    np.testing.assert_array_equal(uniques, np.asarray(expected_uniques, dtype=uniques.dtype))
    assert uniques.dtype == (keys.dtype if na == 0 else keys.dtype.numpy_dtype)
    computed = codes.compute()
    assert codes.npartitions == series.npartitions
    np.testing.assert_array_equal(computed.to_numpy(), expected_codes)
    pd.testing.assert_index_equal(computed.index, keys.index)


GROUP_AGG = {"f": ["sum", "mean", "min", "max", "count", "size"], "i": ["sum", "mean", "max"]}


@pytest.mark.parametrize("shape", ["one", "even", "empty"])
@pytest.mark.parametrize("pattern", ["spread", "all equal", "skewed", "edge keys"])
def test_groupby_agg_as_pandas(rng, shape, pattern):
    keys = KEY_PATTERNS[pattern](rng, 900)
    data = pd.DataFrame(
        {"key": keys, "f": rng.normal(size=keys.size), "i": rng.integers(-50, 50, keys.size)}
    )
    data.loc[rng.random(len(data)) < 0.1, "f"] = np.nan
    lazy = partitioned(data, cuts_for(len(data), shape))
    for split_every, split_out in ((2, 1), (8, 1), (2, 3)):
        ours = ohd.groupby_agg(lazy, "key", GROUP_AGG, split_every=split_every, split_out=split_out)
        assert ours.npartitions == split_out
        pd.testing.assert_frame_equal(ours.compute(), data.groupby("key").agg(GROUP_AGG))


def test_groupby_agg_missing_keys_and_flat_columns(rng):
    data = pd.DataFrame(
        {
            "key": pd.array(rng.integers(0, 40, 500), dtype="Int32"),
            "f": rng.random(500).astype(np.float32),
            "u": rng.integers(0, 250, 500).astype(np.uint8),
        }
    )
    data.loc[rng.random(len(data)) < 0.2, "key"] = pd.NA
    lazy = partitioned(data, cuts_for(len(data), "empty"))
    agg = {"f": "mean", "u": "sum"}
    pd.testing.assert_frame_equal(
        ohd.groupby_agg(lazy, "key", agg).compute(), data.groupby("key").agg(agg)
    )
    # And against Dask's own group-by: the same values once its keys are sorted (Dask's mean
    # of float32 is float64, where pandas keeps float32).
    pd.testing.assert_frame_equal(
        ohd.groupby_agg(lazy, "key", agg).compute(),
        lazy.groupby("key").agg(agg).compute().sort_index(),
        check_dtype=False,
    )


def bytes_of(lazy):
    """What orza_hash.dask.merge counts as a side's size: its partitions' deep memory usage."""
    return int(lazy.memory_usage_per_partition(index=True, deep=True).sum().compute())


# (how, threshold: at or below a side's size, what is done: a side broadcast or a shuffle).
# The left frame is larger than the right one.
AUTOMATIC_BROADCASTS = [
    ("inner", ("right", 0), "right"),
    ("inner", ("right", -1), "shuffle"),
    ("inner", ("left", 0), "right"),  # both fit: the smaller side
    ("left", ("right", 0), "right"),
    ("left", ("right", -1), "shuffle"),
    ("left", ("left", 0), "right"),
    ("right", ("right", 0), "shuffle"),  # a right join can only broadcast its left side
    ("right", ("left", 0), "left"),
    ("right", ("left", -1), "shuffle"),
    ("outer", ("left", 0), "shuffle"),
]


@pytest.mark.parametrize("how, threshold, expected", AUTOMATIC_BROADCASTS)
def test_merge_broadcasts_a_side_in_memory_below_the_threshold(rng, how, threshold, expected):
    left, right = left_and_right(rng, "skewed", "int32", "Int64", na=0.1)
    lazy = {
        "left": dd.from_pandas(left, npartitions=5, sort=False),
        "right": dd.from_pandas(right, npartitions=3, sort=False).persist(),
    }
    assert bytes_of(lazy["left"]) > bytes_of(lazy["right"])
    side, offset = threshold
    limit = bytes_of(lazy[side]) + offset
    ours = ohd.merge(lazy["left"], lazy["right"], "key", how=how, broadcast_threshold=limit)
    assert merged_by(ours) == ("shuffle" if expected == "shuffle" else "broadcast")
    if expected != "shuffle":  # the partitions of the side that is not broadcast
        assert ours.npartitions == lazy["right" if expected == "left" else "left"].npartitions
    with warnings.catch_warnings():  # of differing key dtypes
        warnings.simplefilter("ignore", UserWarning)
        theirs = dd.merge(lazy["left"], lazy["right"], on="key", how=how).compute()
    pd.testing.assert_frame_equal(canonical(ours.compute()), canonical(theirs))


def test_merge_measures_only_sides_in_memory(rng):
    left, right = left_and_right(rng, "spread")
    big = 2**40
    # Partitions yet to be computed are not measured, however small; forced choices stand.
    cases = [
        (partitioned(left, cuts_for(len(left), "even")), {}, "shuffle"),
        (dd.from_pandas(left, npartitions=4), {}, "broadcast"),
        (dd.from_pandas(left, npartitions=4), {"broadcast_threshold": None}, "shuffle"),
        (dd.from_pandas(left, npartitions=4), {"broadcast": False}, "shuffle"),
    ]
    lazy_right = partitioned(right, cuts_for(len(right), "even"))
    for lazy_left, options, expected in cases:
        options = {"broadcast_threshold": big, **options}
        ours = ohd.merge(lazy_left, lazy_right, "key", **options)
        assert merged_by(ours) == expected
        theirs = dd.merge(lazy_left, lazy_right, on="key").compute()
        pd.testing.assert_frame_equal(canonical(ours.compute()), canonical(theirs))


def _groupby(**options):
    return lambda lazy: ohd.groupby_agg(lazy, "key", {"l_int": "sum"}, **options)


def _merge(**options):
    return lambda lazy: ohd.merge(lazy, lazy, "key", **options)


# (call on a Dask frame, exception, the message's start): refused before any graph is built.
REFUSED_OPTIONS = {
    "split_every=0": (_groupby(split_every=0), ValueError, "split_every must be greater than 1"),
    "split_every=2.5": (_groupby(split_every=2.5), TypeError, "split_every must be an integer"),
    "split_out=0": (_groupby(split_out=0), ValueError, "split_out must be at least 1, not 0"),
    "split_out=2.5": (_groupby(split_out=2.5), TypeError, "split_out must be an integer"),
    "split_out=None": (_groupby(split_out=None), TypeError, "split_out must be an integer"),
    "npartitions=-1": (_merge(npartitions=-1), ValueError, "npartitions must be at least 1"),
    "npartitions=0": (_merge(npartitions=0), ValueError, "npartitions must be at least 1"),
    "npartitions=2.5": (_merge(npartitions=2.5), TypeError, "npartitions must be an integer"),
    "shuffle_method": (_merge(shuffle_method="bogus"), ValueError, "shuffle_method must be one"),
    "broadcast='yes'": (_merge(broadcast="yes"), TypeError, "broadcast must be True, False"),
    "broadcast_threshold=-1": (
        _merge(broadcast_threshold=-1),
        ValueError,
        "broadcast_threshold must be at least 0",
    ),
}


@pytest.mark.parametrize("call, error, message", REFUSED_OPTIONS.values(), ids=REFUSED_OPTIONS)
def test_options_are_refused_up_front_naming_the_argument(rng, call, error, message):
    left, _ = left_and_right(rng, "spread")
    with pytest.raises(error, match=f"^orza_hash\\.dask\\.(merge|groupby_agg): {message}"):
        call(partitioned(left, cuts_for(len(left), "even")))


def test_split_every_1_is_refused_without_building_a_graph():
    # Once a loop that never ended (True is 1 too): in a child process, so that a hang fails
    # this test only.
    import subprocess
    import sys

    source = """
import pandas as pd, dask.dataframe as dd, orza_hash.dask as ohd
lazy = dd.from_pandas(pd.DataFrame({"key": range(10), "v": range(10)}), npartitions=3)
for split_every in (1, True):
    try:
        ohd.groupby_agg(lazy, "key", {"v": "sum"}, split_every=split_every)
    except (TypeError, ValueError) as error:
        print(type(error).__name__, error)
"""
    result = subprocess.run(
        [sys.executable, "-c", source], capture_output=True, text=True, timeout=60, check=False
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "ValueError orza_hash.dask.groupby_agg: split_every must be greater than 1 or False, not 1",
        (
            "TypeError orza_hash.dask.groupby_agg: split_every must be an integer greater than 1, "
            "False or None, not True"
        ),
    ]


@pytest.mark.parametrize("split_every", [False, None, 2])
def test_groupby_agg_split_every_false_none_and_two_as_pandas(rng, split_every):
    left, _ = left_and_right(rng, "spread")
    lazy = partitioned(left, cuts_for(len(left), "even"))
    ours = ohd.groupby_agg(lazy, "key", {"l_int": ["sum", "max"]}, split_every=split_every)
    expected = left.groupby("key").agg({"l_int": ["sum", "max"]})
    pd.testing.assert_frame_equal(ours.compute().sort_index(), expected)


def test_the_same_call_gives_the_same_graph_and_other_options_another(rng):
    left, right = left_and_right(rng, "spread")
    lazy_left = partitioned(left, cuts_for(len(left), "even"))
    lazy_right = partitioned(right, cuts_for(len(right), "even"))
    calls = {
        "merge broadcast": lambda how: ohd.merge(
            lazy_left, lazy_right, "key", how=how, broadcast=True
        ),
        # Dask's disk shuffle names its files afresh; its task shuffle is tokenized as ours.
        "merge shuffled": lambda how: ohd.merge(
            lazy_left, lazy_right, "key", how=how, broadcast=False, shuffle_method="tasks"
        ),
        "groupby_agg": lambda how: ohd.groupby_agg(
            lazy_left, "key", {"l_int": "sum" if how == "inner" else "max"}, split_out=2
        ),
        "factorize codes": lambda how: ohd.factorize(lazy_left["key"], sort=how != "inner")[0],
        # Keys of other dtypes and several key columns: frames of partial states, row words.
        "groupby_agg of two keys": lambda how: ohd.groupby_agg(
            lazy_left, ["key", "l_str"], agg=None, v=("l_int", "std" if how == "inner" else "sum")
        ),
        "merge on two keys": lambda how: ohd.merge(
            lazy_left, lazy_right, how=how, broadcast=False, left_on=["key", "l_int"],
            right_on=["key", "x_int"], shuffle_method="tasks",
        ),  # fmt: skip
    }
    for name, call in calls.items():
        first, second, other = call("inner"), call("inner"), call("left")
        assert first._name == second._name, name
        assert set(first.__dask_graph__()) == set(second.__dask_graph__()), name
        assert first._name != other._name, name


def test_an_error_inside_compute_names_the_users_column():
    # The frames' meta says int64 keys; one partition holds floats, found only when it runs.
    import dask

    meta = pd.DataFrame(
        {"user_id": pd.Series([], dtype="int64"), "v": pd.Series([], dtype="int64")}
    )
    parts = [
        pd.DataFrame({"user_id": [0, 1], "v": [1, 2]}),
        pd.DataFrame({"user_id": [2.5, 3.0], "v": [3, 4]}),
    ]
    lazy = dd.from_delayed([dask.delayed(part) for part in parts], meta=meta, verify_meta=False)
    narrow = dd.from_pandas(pd.DataFrame({"user_id": np.arange(4, dtype=np.int32)}), 2)
    calls = {
        "factorize": lambda: ohd.factorize(lazy["user_id"]),
        "groupby_agg": lambda: ohd.groupby_agg(lazy, "user_id", {"v": "sum"}).compute(),
        # Key dtypes that differ are shuffled on a key of their own, made from the user's column.
        "merge": lambda: ohd.merge(lazy, narrow, "user_id", broadcast=False).compute(),
        # Several key columns: partial frames and row words of any dtype, checked the same way.
        "groupby_agg of two keys": lambda: ohd.groupby_agg(lazy, ["user_id", "v"], "size")
        .compute(),
        "merge on two keys": lambda: ohd.merge(lazy, lazy, ["user_id", "v"]).compute(),
    }
    for name, call in calls.items():
        with pytest.raises(TypeError, match="key column 'user_id' has dtype float64"):
            call()


def test_categorical_keys_whose_categories_the_meta_does_not_know():
    # Each partition holds its own categories: a merge compares them by value, as pandas does;
    # partial group states of different categories would not combine, so the group-by refuses.
    data = pd.DataFrame({"k": list("abcabcxa"), "v": np.arange(8.0)})
    lazy = dd.from_pandas(data, npartitions=3)
    lazy = lazy.assign(k=lazy["k"].astype("category"))
    right = pd.DataFrame({"k": list("axq"), "w": [1, 2, 3]})
    lazy_right = dd.from_pandas(right, npartitions=1)
    for broadcast in (True, False):
        ours = ohd.merge(lazy, lazy_right, on="k", how="left", broadcast=broadcast).compute()
        expected = pd.merge(lazy.compute(), lazy_right.compute(), on="k", how="left")
        pd.testing.assert_frame_equal(canonical(ours), canonical(expected))
    with pytest.raises(TypeError, match="key column 'k' is a categorical whose categories"):
        ohd.groupby_agg(lazy, "k", "sum")
