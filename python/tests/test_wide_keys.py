"""Keys that 32-bit words cannot hold: int64 and uint64 keys of any value, in the tables of
64-bit keys, answered as pandas and a dict answer them."""

import pickle

import numpy as np
import pandas as pd
import pytest
from frames import frame

import orza_hash

RNG = np.random.default_rng(64)
INT64_MIN, INT64_MAX, UINT64_MAX = -(2**63), 2**63 - 1, 2**64 - 1


def _ids63(count):
    ids = RNG.integers(0, 2**63, size=count, dtype=np.int64)
    return ids[RNG.integers(0, count, size=3 * count)]


def _uint64_high(count):
    ids = RNG.integers(2**63, UINT64_MAX, size=count, dtype=np.uint64, endpoint=True)
    ids = np.concatenate([ids, np.array([2**63, UINT64_MAX, 0, 7], dtype=np.uint64)])
    return ids[RNG.integers(0, ids.size, size=3 * ids.size)]


# Each: keys as a caller passes them. The reserved keys of the 64-bit tables (int64 max under
# signed keys, uint64 max under unsigned ones) and the ends of both ranges are among them.
KEYSETS = {
    "small_and_large": lambda: np.array([-5, 2**40, -5]),
    "ids63": lambda: _ids63(3000),
    "uint64_high": lambda: _uint64_high(2000),
    "int64_ends": lambda: np.array([INT64_MAX, INT64_MIN, -1, 0, INT64_MAX, 2**32, -1]),
    "int32_negative": lambda: np.array([5, -1, -(2**31), 5], dtype=np.int32),
    "Int64_na": lambda: pd.array([None, 2**40, -5, None, INT64_MAX, -5], dtype="Int64"),
    "UInt64_na": lambda: pd.array([None, UINT64_MAX, 2**63, None, 3, 2**63], dtype="UInt64"),
    "Int64_all_na": lambda: pd.array([None, None], dtype="Int64"),
    "series": lambda: pd.Series(np.array([2**63 + 1, 2**63 + 1, 1], dtype=np.uint64)),
    "only_reserved": lambda: np.array([UINT64_MAX, UINT64_MAX], dtype=np.uint64),
}


@pytest.mark.parametrize("make", KEYSETS.values(), ids=KEYSETS.keys())
@pytest.mark.parametrize("sort", [False, True])
@pytest.mark.parametrize("use_na_sentinel", [True, False])
def test_factorize_matches_pandas(make, sort, use_na_sentinel):
    keys = make()
    codes, uniques = orza_hash.factorize(keys, sort=sort, use_na_sentinel=use_na_sentinel)
    want_codes, want_uniques = pd.factorize(keys, sort=sort, use_na_sentinel=use_na_sentinel)
    np.testing.assert_array_equal(codes, want_codes)
    assert codes.dtype == want_codes.dtype
    assert type(uniques) is type(want_uniques) and uniques.dtype == want_uniques.dtype
    assert pd.Index(uniques).equals(pd.Index(want_uniques))


def _flat(keys):
    return np.asarray(keys.to_numpy() if hasattr(keys, "to_numpy") else keys)


# Keys without missing values, and queries that hold every key, absent keys of the same range,
# and keys of the other range (which no key of the table can equal).
TABLE_CASES = {
    "int64": (
        lambda: np.concatenate([_ids63(500), -_ids63(500), [INT64_MIN, INT64_MAX]]),
        lambda: [np.array([INT64_MAX - 1, -3, 12]), np.array([2**63, UINT64_MAX], np.uint64)],
    ),
    "uint64": (
        lambda: _uint64_high(800),
        lambda: [np.array([5, 2**63 + 5], np.uint64), np.array([-1, INT64_MIN, 7])],
    ),
    "int32": (
        lambda: np.array([-7, 3, -(2**31), 3], dtype=np.int32),
        lambda: [np.array([7, 2**31, UINT64_MAX], np.uint64), np.array([-6, 2**40])],
    ),
}


def _dict_lookup(reference, queries, fill):
    return np.array([reference.get(int(q), fill) for q in queries], dtype=np.int64)


@pytest.mark.parametrize("make_keys, make_queries", TABLE_CASES.values(), ids=TABLE_CASES.keys())
def test_hash_table_answers_as_a_dict(make_keys, make_queries):
    keys = make_keys()
    values = RNG.integers(0, 2**32 - 1, size=len(keys), dtype=np.uint32)
    reference = dict(zip(keys.tolist(), values.tolist()))  # the last value of a key wins
    table = orza_hash.HashTable(keys, values)
    assert len(table) == len(reference)
    for queries in [keys] + make_queries():
        result, found = table.lookup(queries, fill_value=-1, return_found=True)
        np.testing.assert_array_equal(result, _dict_lookup(reference, queries.tolist(), -1))
        np.testing.assert_array_equal(found, [int(q) in reference for q in queries.tolist()])
    # Without values: positions, as pandas.Index.get_indexer gives them for distinct keys.
    distinct = pd.unique(keys)
    index = orza_hash.HashTable(distinct)
    np.testing.assert_array_equal(
        index.lookup(keys, fill_value=-1), pd.Index(distinct).get_indexer(keys)
    )
    copy = pickle.loads(pickle.dumps(table))
    np.testing.assert_array_equal(copy.lookup(keys), table.lookup(keys))
    assert all(int(key) in copy for key in keys[:5]) and len(copy) == len(table)


def test_hash_table_keeps_the_reserved_key_beside_it():
    # int64 max and uint64 max are the words the 64-bit tables cannot store.
    for keys, absent in [
        (np.array([INT64_MAX, -1, INT64_MAX, 2**40]), np.array([2**63], np.uint64)),
        (np.array([UINT64_MAX, 2**63, 1], np.uint64), np.array([-1, INT64_MAX])),
    ]:
        values = np.array([4, 0xFFFFFFFF, 9, 1][: keys.size], dtype=np.uint32)
        reference = dict(zip(keys.tolist(), values.tolist()))
        table = pickle.loads(pickle.dumps(orza_hash.HashTable(keys, values)))
        for queries in (keys, absent):
            result, found = table.lookup(queries, fill_value=-2, return_found=True)
            np.testing.assert_array_equal(result, _dict_lookup(reference, queries.tolist(), -2))
            np.testing.assert_array_equal(found, [int(q) in reference for q in queries.tolist()])
        assert len(table) == len(reference)


@pytest.mark.parametrize(
    "keys, dtype",
    [
        (np.array([INT64_MAX, -5, 2**40, -5, INT64_MIN, INT64_MAX, 0]), np.int64),
        (np.array([UINT64_MAX, 2**63, 5, 2**63, 0, UINT64_MAX], np.uint64), np.uint64),
        (np.array([-1, 1, -1], dtype=np.int16), np.int64),
    ],
)
def test_multi_table_groups_as_pandas(keys, dtype):
    table = orza_hash.MultiTable(keys)
    groups = pd.Series(np.arange(keys.size)).groupby(keys).indices  # ascending keys
    assert table.keys.dtype == dtype
    np.testing.assert_array_equal(table.keys, np.array(list(groups), dtype=dtype))
    first, count = table.lookup(table.keys)
    for key, f, c in zip(table.keys.tolist(), first, count):
        assert sorted(table.values[f : f + c].tolist()) == groups[key].tolist()
    other = np.array([2**63 + 3], np.uint64) if dtype == np.int64 else np.array([-3])
    assert not table.contains(other).any() and not table.lookup(other)[1].any()
    queries = np.concatenate([keys[::2], keys[:1]])
    positions, values = table.join(queries)
    expected = [(i, v) for i, q in enumerate(queries.tolist()) for v in groups[q].tolist()]
    assert sorted(zip(positions.tolist(), values.tolist())) == expected
    copy = pickle.loads(pickle.dumps(table))
    np.testing.assert_array_equal(copy.keys, table.keys)
    assert len(copy) == len(table) and copy.nbytes == table.nbytes


def _whole_range(rng, dtype, rows):
    """Keys over the whole range of `dtype`, both ends and the reserved words included, each
    drawn a few times."""
    info = np.iinfo(dtype)
    drawn = rng.integers(info.min, info.max, size=rows // 3, dtype=dtype, endpoint=True)
    ends = np.array([info.min, info.max, info.max - 1, 0, 2**32], dtype=dtype)
    pool = np.concatenate([drawn, ends])
    return pool[rng.integers(0, pool.size, size=rows)]


WHOLE_RANGES = {
    "int64": (np.int64, np.int64, 0.0),
    "uint64": (np.uint64, np.uint64, 0.0),
    "Int64_na": (np.int64, "Int64", 0.1),
    "UInt64_na": (np.uint64, "UInt64", 0.1),
}


@pytest.mark.parametrize("how", ["inner", "left", "right", "outer"])
@pytest.mark.parametrize("numpy_dtype, dtype, na", WHOLE_RANGES.values(), ids=WHOLE_RANGES)
def test_merge_over_the_whole_key_range(rng, numpy_dtype, dtype, na, how):
    left_keys = _whole_range(rng, numpy_dtype, 300)
    right_keys = np.concatenate([rng.choice(left_keys, 60), _whole_range(rng, numpy_dtype, 60)])
    left = frame(rng, left_keys, dtype, payload="l", na_fraction=na)
    right = frame(rng, right_keys, dtype, na_fraction=na)
    pd.testing.assert_frame_equal(
        orza_hash.merge(left, right, "key", how=how), pd.merge(left, right, on="key", how=how)
    )


@pytest.mark.parametrize(
    "left_keys, right_keys",
    [
        # A narrow side of one signedness probed by keys whose bits alias its keys.
        (np.array([-3, -1, -5, -3]), np.array([2**64 - 3, 2**64 - 5, 2**64 - 1], np.uint64)),
        (np.array([2**64 - 3, 5, 2**64 - 1], np.uint64), np.array([-3, -1, 5, -3])),
        # A wide side probed by keys outside its range (pandas compares int64 with uint64
        # keys as floats, so the keys are ones that floats tell apart).
        (np.array([INT64_MIN, 5, -7]), np.array([2**63 + 4096, 5, 2**64 - 8192], np.uint64)),
        (np.array([2**63 + 4096, 5, 2**64 - 8192], np.uint64), np.array([INT64_MIN, 5, -7])),
    ],
)
def test_merge_of_signed_and_unsigned_keys(left_keys, right_keys):
    left = pd.DataFrame({"key": left_keys, "a": np.arange(left_keys.size)})
    right = pd.DataFrame({"key": right_keys, "b": np.arange(right_keys.size)})
    for how in ("inner", "left"):
        pd.testing.assert_frame_equal(
            orza_hash.merge(left, right, "key", how=how),
            pd.merge(left, right, on="key", how=how),
        )


@pytest.mark.parametrize("numpy_dtype, dtype, na", WHOLE_RANGES.values(), ids=WHOLE_RANGES)
def test_groupby_over_the_whole_key_range(rng, numpy_dtype, dtype, na):
    keys = _whole_range(rng, numpy_dtype, 3000)
    frame = pd.DataFrame(
        {"key": pd.array(keys, dtype=dtype), "f": rng.normal(size=keys.size), "i": keys % 7}
    )
    if na:
        frame.loc[rng.random(len(frame)) < na, "key"] = pd.NA
    agg = {"f": ["sum", "mean", "size"], "i": ["min", "count"]}
    ours = orza_hash.groupby_agg(frame, "key", agg)
    pd.testing.assert_frame_equal(ours, frame.groupby("key").agg(agg))


@pytest.mark.parametrize("dtype", ["uint64", "int64", "UInt64"])
@pytest.mark.parametrize("sort", [False, True])
def test_dask_factorize_over_the_whole_key_range(rng, dtype, sort):
    pytest.importorskip("dask.dataframe")
    import dask
    from dask_frames import cuts_for, partitioned

    import orza_hash.dask as ohd

    numpy_dtype = np.dtype(dtype.lower())
    na = 0.1 if dtype[0].isupper() else 0.0
    keys = frame(rng, _whole_range(rng, numpy_dtype, 600), dtype, na_fraction=na)["key"]
    # Partitions of small keys beside ones of keys above 2**63 (unsigned) or below 0.
    keys.iloc[:200] = keys.iloc[:200] % 1000
    series = partitioned(keys.to_frame(), cuts_for(len(keys), "even"))["key"]
    with dask.config.set(scheduler="synchronous"):
        codes, uniques = ohd.factorize(series, sort=sort)
        computed = codes.compute().to_numpy()
    expected_codes, expected_uniques = pd.factorize(keys, sort=sort)
    assert uniques.dtype == numpy_dtype
    np.testing.assert_array_equal(uniques, np.asarray(expected_uniques, dtype=numpy_dtype))
    np.testing.assert_array_equal(computed, expected_codes)
