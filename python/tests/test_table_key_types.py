"""HashTable and MultiTable of keys of every dtype, against pandas.Index.get_indexer."""

import pickle

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest
from test_key_types import CASES, POOLS, colliding, keys_of  # noqa: F401 (a fixture)

import orza_hash

# pandas makes no Index of float16 keys, which get_indexer would need.
TABLE_CASES = [case for case in CASES if not case.id.startswith("float16")]


def _distinct(keys):
    return keys.drop_duplicates().reset_index(drop=True)


def _check_lookup(keys, queries):
    """HashTable(keys) answers positions as Index(keys).get_indexer (keys distinct), before and
    after a pickle round trip; MultiTable(keys) the same rows."""
    expected = pd.Index(keys).get_indexer(queries)
    table = orza_hash.HashTable(keys)
    for built in (table, pickle.loads(pickle.dumps(table))):
        got, found = built.lookup(queries, fill_value=-1, return_found=True)
        np.testing.assert_array_equal(got, expected)
        np.testing.assert_array_equal(found, expected >= 0)
    first, count = orza_hash.MultiTable(keys).lookup(queries)
    np.testing.assert_array_equal(count, (expected >= 0).astype(np.uint32))
    values = orza_hash.MultiTable(keys).values
    np.testing.assert_array_equal(values[first[count > 0]], expected[expected >= 0])


@pytest.mark.parametrize("name, with_na", TABLE_CASES)
def test_lookups_answer_as_get_indexer(rng, name, with_na):
    # The queries are drawn from the same pool, less one key and with NA where the keys have.
    keys = _distinct(keys_of(rng, name, with_na))
    _check_lookup(keys, keys_of(rng, name, with_na, rows=40))
    pool = POOLS[name][0]()
    _check_lookup(keys, pd.Series(pool, dtype=pool.dtype))


def _times(unit, tz=None):
    times = pd.DatetimeIndex(["2020-01-01", "2020-01-01 00:00:01", None]).as_unit(unit)
    return times if tz is None else times.tz_localize(tz)


# (keys, queries of another dtype): pandas compares numbers by value, times by instant, naive
# and tz-aware times never, categoricals by value, strings of any storage alike.
MIXED = {
    "int64 by floats": (lambda: np.array([1, 2, -7]), lambda: [1.0, 2.5, np.nan, -7.0, 2.0**70]),
    "floats by ints": (lambda: np.array([1.0, np.nan, -0.0]), lambda: np.array([0, 1, 3])),
    "floats by Int64": (
        lambda: np.array([1.0, np.nan, 2.5]),
        lambda: pd.array([1, None, 2], dtype="Int64"),
    ),
    "Int64 by floats": (
        lambda: pd.array([1, None, 3], dtype="Int64"),
        lambda: [np.nan, 1.0, 3.5, 3.0],
    ),
    "uint64 by int64": (lambda: np.array([2**63, 1], np.uint64), lambda: np.array([-1, 1])),
    "int64 by uint64": (lambda: np.array([-1, 1]), lambda: np.array([2**64 - 1, 1], np.uint64)),
    "bool by ints": (lambda: np.array([True, False]), lambda: np.array([1, 0])),
    "ints by bools": (lambda: np.array([1, 0]), lambda: np.array([True, False])),
    "ints by strings": (lambda: np.array([1, 2]), lambda: np.array(["1", "a"], dtype=object)),
    "strings by ints": (lambda: pd.array(["a", "1"], dtype="str"), lambda: np.array([1])),
    "seconds by nanoseconds": (lambda: _times("s"), lambda: _times("ns")),
    "nanoseconds by seconds": (lambda: _times("ns"), lambda: _times("s")),
    "milliseconds by nanoseconds off the grid": (
        lambda: _times("ms"),
        lambda: _times("ns") + pd.Timedelta(1, "ns"),
    ),
    "naive by tz-aware": (lambda: _times("ns"), lambda: _times("ns", "UTC")),
    "tz by another tz": (
        lambda: _times("us", "UTC"),
        lambda: _times("ns", "UTC").tz_convert("Asia/Tokyo"),
    ),
    "times by ints": (lambda: _times("ns"), lambda: np.array([0, 1])),
    "category by other categories": (
        lambda: pd.Categorical(["b", "a", None], categories=["a", "b"]),
        lambda: pd.Categorical(["a", "c", None, "b"], categories=["c", "b", "a"]),
    ),
    "category by strings": (
        lambda: pd.Categorical(["b", "a"], categories=["a", "b", "z"]),
        lambda: ["z", "a", "b"],
    ),
    "objects by pyarrow strings": (
        lambda: np.array(["x", "y", None], dtype=object),
        lambda: pd.array(["y", None, "q"], dtype="string[pyarrow]"),
    ),
    "python strings by large_string": (
        lambda: pd.array(["x", "ü", None], dtype="string[python]"),
        lambda: pd.array(["ü", "x", None], dtype="large_string[pyarrow]"),
    ),
    # Queries that are all missing, of no dtype of their own, find the missing key (not NaT).
    "times by missing objects": (
        lambda: _times("ns"),
        lambda: np.array([None, np.nan], dtype=object),
    ),
    "category by missing objects": (
        lambda: pd.Categorical(["a", None]),
        lambda: np.array([None, np.nan], dtype=object),
    ),
    # pyarrow's own arrays, as keys and as queries.
    "Arrow strings by Arrow large strings": (
        lambda: pa.chunked_array([["x", None], ["ü"]]),
        lambda: pa.array(["ü", None, "y", "x"], pa.large_string()),
    ),
    "Arrow floats by Arrow integers": (
        lambda: pa.array([1.5, None, 2.0]),
        lambda: pa.array([2, None, 1]),
    ),
}


@pytest.mark.parametrize("case", list(MIXED))
def test_lookups_of_another_dtype_answer_as_get_indexer(case):
    keys, queries = (make() for make in MIXED[case])
    _check_lookup(keys, queries)


def test_string_queries_of_a_table_of_times_are_refused():
    table = orza_hash.HashTable(_times("ns"))
    with pytest.raises(TypeError, match="queries are strings .* times"):
        table.lookup(["2020-01-01"])


@pytest.mark.parametrize("name", ["object", "string[pyarrow]", "category", "float64"])
def test_multitable_groups_rows_of_every_key(rng, name, colliding):  # noqa: F811
    keys = keys_of(rng, name, True, 80)
    table = orza_hash.MultiTable(keys)
    codes, uniques = pd.factorize(keys, use_na_sentinel=False)
    # The keys in key order, the missing key last; each key's run holds exactly its rows.
    expected = pd.Index(uniques, dtype=keys.dtype).sort_values()
    pd.testing.assert_index_equal(pd.Index(table.keys, dtype=keys.dtype), expected)
    for built in (table, pickle.loads(pickle.dumps(table))):
        positions, rows = built.join(keys)
        pairs = sorted(zip(positions.tolist(), rows.tolist()))
        rows = range(len(keys))
        wanted = [(i, j) for i in rows for j in rows if codes[i] == codes[j]]
        assert pairs == wanted
    # A dict's last value wins in a HashTable of repeated keys.
    values = np.arange(len(keys), dtype=np.uint32)[::-1].copy()
    last = pd.Series(values).groupby(codes).last().to_numpy()
    got = orza_hash.HashTable(keys, values).lookup(keys)
    np.testing.assert_array_equal(got, last[codes])
    assert len(orza_hash.HashTable(keys)) == len(uniques)
