"""orza_hash.dask on a distributed cluster of two worker processes: the paths that send tables
and partitions from one process to another (broadcast tables, shuffles, partial aggregates)."""

import warnings

import numpy as np
import pandas as pd
import pytest
from dask_frames import canonical, cuts_for, merged_by, partitioned
from frames import KEY_PATTERNS, frame

distributed = pytest.importorskip("distributed")
dd = pytest.importorskip("dask.dataframe")
import orza_hash
import orza_hash.dask as ohd


@pytest.fixture(scope="module")
def client():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the cluster's notes on ports and memory
        with (
            distributed.LocalCluster(
                n_workers=2,
                threads_per_worker=1,
                processes=True,
                dashboard_address=None,
                memory_limit="2GiB",
            ) as cluster,
            distributed.Client(cluster) as client,
        ):
            yield client


def test_tables_travel_to_the_workers(client, rng):
    keys = rng.choice(np.arange(1, 10**6, dtype=np.uint32), 20_000, replace=False)
    table = orza_hash.HashTable(keys)
    multi = orza_hash.MultiTable(keys % 500)
    queries = np.concatenate([keys[:5_000], np.arange(10**6, 10**6 + 100, dtype=np.uint32)])
    workers = list(client.scheduler_info()["workers"])
    for worker in workers:  # each worker unpickles its own copies
        found = client.submit(lambda t, q: t.lookup(q, -1), table, queries, workers=[worker])
        np.testing.assert_array_equal(found.result(), table.lookup(queries, -1))
        runs = client.submit(lambda t: t.lookup(t.keys)[1], multi, workers=[worker])
        np.testing.assert_array_equal(runs.result(), multi.lookup(multi.keys)[1])


@pytest.mark.parametrize(
    "right_shape, broadcast", [("one", None), ("even", True), ("empty", False)]
)
def test_merge_broadcast_and_shuffled(client, rng, right_shape, broadcast):
    left = frame(rng, KEY_PATTERNS["skewed"](rng, 4_000), "int32", payload="l")
    right = frame(rng, KEY_PATTERNS["skewed"](rng, 600), "int64")
    lazy_left = partitioned(left, cuts_for(len(left), "empty"))
    lazy_right = partitioned(right, cuts_for(len(right), right_shape))
    for how in ("inner", "left") if broadcast is not False else ("inner", "outer"):
        ours = ohd.merge(lazy_left, lazy_right, "key", how=how, broadcast=broadcast)
        expected = pd.merge(left, right, on="key", how=how)
        pd.testing.assert_frame_equal(canonical(client.compute(ours).result()), canonical(expected))


def test_merge_broadcasts_a_small_persisted_side(client, rng):
    left = frame(rng, KEY_PATTERNS["skewed"](rng, 4_000), "int32", payload="l")
    right = frame(rng, KEY_PATTERNS["skewed"](rng, 600), "Int64", na_fraction=0.1)
    lazy_left = client.persist(dd.from_pandas(left, npartitions=4, sort=False))
    lazy_right = client.persist(dd.from_pandas(right, npartitions=3, sort=False))
    # Both sides are under the default threshold: the smaller one that the join allows.
    for how, partitions in (("inner", 4), ("left", 4), ("right", 3)):
        ours = ohd.merge(lazy_left, lazy_right, "key", how=how)
        assert merged_by(ours) == "broadcast"
        assert ours.npartitions == partitions
        with warnings.catch_warnings():  # of differing key dtypes
            warnings.simplefilter("ignore", UserWarning)
            theirs = dd.merge(lazy_left, lazy_right, on="key", how=how)
        pd.testing.assert_frame_equal(
            canonical(client.compute(ours).result()), canonical(client.compute(theirs).result())
        )


def test_merge_missing_keys_shuffled(client, rng):
    left = frame(rng, rng.integers(0, 300, 3_000), "Int64", payload="l", na_fraction=0.1)
    right = frame(rng, rng.integers(100, 400, 500), "Int64", na_fraction=0.1)
    lazy_left = partitioned(left, cuts_for(len(left), "even"))
    lazy_right = partitioned(right, cuts_for(len(right), "even"))
    ours = client.compute(ohd.merge(lazy_left, lazy_right, "key", how="outer")).result()
    pd.testing.assert_frame_equal(
        canonical(ours), canonical(pd.merge(left, right, on="key", how="outer"))
    )


def test_factorize_and_groupby(client, rng):
    keys = np.concatenate([KEY_PATTERNS["edge keys"](rng, 2_000), rng.integers(0, 900, 3_000)])
    data = pd.DataFrame({"key": keys, "f": rng.normal(size=keys.size)})
    lazy = partitioned(data, cuts_for(len(data), "empty"))
    codes, uniques = ohd.factorize(lazy["key"])
    expected_codes, expected_uniques = pd.factorize(data["key"])
    np.testing.assert_array_equal(uniques, expected_uniques)
    np.testing.assert_array_equal(client.compute(codes).result().to_numpy(), expected_codes)
    agg = {"f": ["sum", "mean", "min", "max", "size"]}
    for split_out in (1, 2):
        lazy_result = ohd.groupby_agg(lazy, "key", agg, split_every=2, split_out=split_out)
        ours = client.compute(lazy_result).result()
        pd.testing.assert_frame_equal(ours, data.groupby("key").agg(agg))


def _strings(rng, count):
    return pd.array(rng.choice(["ab", "ü", "", "a much longer string key", None], count), "str")


def _floats(rng, count):
    return rng.choice([1.5, -0.0, 0.0, np.nan, 2.0**60, -3.25], count)


def _times(rng, count):
    times = pd.to_datetime(rng.integers(0, 6, count) * 86_400 + 1_600_000_000, unit="s")
    return pd.Series(times).where(rng.random(count) > 0.1).dt.as_unit("us").to_numpy()


def _categories(rng, count, categories=("q", "x", "y", "z")):
    return pd.Categorical(rng.choice(["x", "y", "z", None], count), categories=list(categories))


# name -> (key columns of the left frame, those of the right one: the same or another dtype)
KEY_SETS = {
    "int": (
        lambda rng, n: {"k": rng.integers(0, 40, n)},
        lambda rng, n: {
            "k": pd.Series(rng.integers(20, 60, n), dtype="Int32").mask(rng.random(n) < 0.1)
        },
    ),
    "string": (lambda rng, n: {"k": _strings(rng, n)}, lambda rng, n: {"k": _strings(rng, n)}),
    "float with NaN": (
        lambda rng, n: {"k": _floats(rng, n)},
        lambda rng, n: {"k": _floats(rng, n).astype(np.float32)},
    ),
    "datetime": (lambda rng, n: {"k": _times(rng, n)}, lambda rng, n: {"k": _times(rng, n)}),
    "categorical": (
        lambda rng, n: {"k": _categories(rng, n)},
        lambda rng, n: {"k": _categories(rng, n, ("z", "y", "x", "q"))},
    ),
    "two columns": (
        lambda rng, n: {"k": _strings(rng, n), "j": rng.integers(0, 3, n)},
        lambda rng, n: {"k": _strings(rng, n), "j": rng.integers(0, 3, n).astype(np.int8)},
    ),
}


def _sides(rng, name):
    make_left, make_right = KEY_SETS[name]
    left = pd.DataFrame({**make_left(rng, 700), "v": rng.normal(size=700) * 100 + 1e4})
    left["w"] = rng.integers(-9, 9, 700)
    right = pd.DataFrame({**make_right(rng, 120), "r": np.arange(120)})
    return left, right


@pytest.mark.parametrize("name", list(KEY_SETS))
def test_merge_and_groupby_of_every_key_dtype(client, rng, name):
    left, right = _sides(rng, name)
    on = [c for c in left.columns if c in right.columns]
    lazy_left = partitioned(left, cuts_for(len(left), "empty"))
    lazy_right = partitioned(right, cuts_for(len(right), "even"))
    for how, broadcast in (("inner", True), ("left", True), ("inner", False), ("outer", False)):
        ours = ohd.merge(lazy_left, lazy_right, on=on, how=how, broadcast=broadcast)
        assert merged_by(ours) == ("broadcast" if broadcast else "shuffle")
        with warnings.catch_warnings():  # of differing key dtypes, as pandas warns of them
            warnings.simplefilter("ignore", UserWarning)
            expected = pd.merge(left, right, on=on, how=how)
        pd.testing.assert_frame_equal(canonical(client.compute(ours).result()), canonical(expected))
    renamed = right.rename(columns={c: f"{c}_r" for c in on})
    lazy_renamed = partitioned(renamed, cuts_for(len(right), "even"))
    ours = ohd.merge(lazy_left, lazy_renamed, left_on=on, right_on=[f"{c}_r" for c in on])
    expected = pd.merge(left, renamed, left_on=on, right_on=[f"{c}_r" for c in on])
    pd.testing.assert_frame_equal(canonical(client.compute(ours).result()), canonical(expected))
    by = on if len(on) > 1 else on[0]
    forms = [
        ("sum", {}),
        (["mean", "min", "max", "count", "size", "var", "std", "nunique", "first", "last"], {}),
        ({"v": ["sum", "sem"], "w": "nunique"}, {}),
        (None, {"total": ("v", "sum"), "spread": ("v", "std"), "kinds": ("w", "nunique")}),
    ]
    for agg, named in forms:
        expected = left.groupby(by).agg(agg, **named)
        for split_out in (1, 2):
            lazy = ohd.groupby_agg(lazy_left, by, agg, split_every=2, split_out=split_out, **named)
            pd.testing.assert_frame_equal(client.compute(lazy).result().sort_index(), expected)


def _key_columns_of_every_kind(rng, rows=3_000):
    """name -> a column of keys of that kind, with missing keys (those that can hold them)."""
    at = rng.integers(0, 400, rows)
    missing = rng.random(rows) < 0.1
    words = np.array([f"key {i:04d}-{'x' * (i % 13)}" for i in range(400)], dtype=object)
    strings = np.where(missing, None, words[at])
    floats = np.where(missing, np.nan, (at - 200) / 8.0)
    floats[at == 200] = -0.0  # -0.0 and 0.0 are one key
    times = pd.to_datetime(at * 3_600, unit="s").tz_localize("UTC").tz_convert("Europe/Oslo")
    return {
        "object": pd.Series(strings, dtype=object),
        "str": pd.Series(strings, dtype="str"),
        "string[pyarrow]": pd.Series(strings, dtype="string[pyarrow]"),
        "float64": pd.Series(floats),
        "datetime tz": pd.Series(times).where(~missing),
        "category": pd.Series(pd.Categorical(strings, categories=[*words[::-1], "unused"])),
        "bool": pd.Series(at % 3 == 0),
    }


@pytest.mark.parametrize("sort", [False, True], ids=["appearance", "sorted"])
def test_factorize_of_keys_of_every_kind(client, rng, sort):
    for name, keys in _key_columns_of_every_kind(rng).items():
        keys.index = keys.index * 2 + 7  # codes keep the input's index
        series = partitioned(keys.to_frame("k"), cuts_for(len(keys), "empty"))["k"]
        codes, uniques = ohd.factorize(series, sort=sort)
        # The column as Dask holds it (which may take object strings as pandas' string dtype).
        whole = client.compute(series).result()
        expected_codes, expected_uniques = pd.factorize(whole, sort=sort)
        pd.testing.assert_index_equal(uniques, expected_uniques, exact=True, obj=name)
        computed = client.compute(codes).result()
        np.testing.assert_array_equal(computed.to_numpy(), expected_codes, err_msg=name)
        pd.testing.assert_index_equal(computed.index, keys.index)
