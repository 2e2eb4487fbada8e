"""HashTable against a dict and pandas.Index.get_indexer."""

import numpy as np
import pandas as pd
import pytest
from keysets import distinct_keys

import orza_hash
from orza_hash import NOT_FOUND


def dict_lookup(keys, values, queries, fill):
    reference = dict(zip(keys.tolist(), values.tolist()))
    return np.array([reference.get(q, fill) for q in queries.tolist()], dtype=np.int64)


@pytest.mark.parametrize("count", [1, 63, 64, 65, 1000, 4096, 100_003])
def test_lookup_answers_as_a_dict(rng, count):
    keys = distinct_keys(rng, 2 * count)
    stored, absent = keys[:count], keys[count:]
    values = rng.integers(0, 2**32 - 1, size=count, dtype=np.uint32)
    queries = np.concatenate([stored, absent])
    rng.shuffle(queries)

    table = orza_hash.HashTable(stored, values)
    result = table.lookup(queries)
    assert result.dtype == np.uint32 and result.shape == queries.shape
    np.testing.assert_array_equal(result, dict_lookup(stored, values, queries, NOT_FOUND))
    assert len(table) == count


def test_default_values_are_positions_as_get_indexer_gives(rng):
    index = distinct_keys(rng, 5000)
    queries = np.concatenate([index[::3], distinct_keys(rng, 700) | np.uint32(1)])
    expected = pd.Index(index).get_indexer(queries)
    result = orza_hash.HashTable(index).lookup(queries, fill_value=-1)
    assert result.dtype == np.int64
    np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize(
    "fill, dtype",
    [(NOT_FOUND, np.uint32), (0, np.uint32), (7, np.uint32), (-1, np.int64), (-(2**63), np.int64)],
)
def test_fill_value_and_found_mask(fill, dtype):
    table = orza_hash.HashTable([10, 20, 30], [0, 2, 3])
    result, found = table.lookup(np.array([20, 5, 10, 30, 6]), fill_value=fill, return_found=True)
    assert result.dtype == dtype
    np.testing.assert_array_equal(result, [2, fill, 0, 3, fill])
    np.testing.assert_array_equal(found, [True, False, True, True, False])
    np.testing.assert_array_equal(table.contains([30, 31]), [True, False])
    assert 20 in table and 21 not in table


def test_the_value_0xffffffff_is_told_from_an_absent_key():
    keys = np.arange(1, 2001, dtype=np.uint32)
    values = np.where(keys % 3 == 0, NOT_FOUND, keys).astype(np.uint32)
    queries = np.arange(0, 2500, dtype=np.uint32)
    result, found = orza_hash.HashTable(keys, values).lookup(
        queries, fill_value=-5, return_found=True
    )
    expected = dict_lookup(keys, values, queries, -5)
    np.testing.assert_array_equal(result, expected)
    np.testing.assert_array_equal(found, (queries >= 1) & (queries <= 2000))


def test_results_take_the_shape_of_the_queries():
    table = orza_hash.HashTable([1, 2, 3, 4], [10, 20, 30, 40])
    grid = np.array([[1, 2, 9], [4, 3, 8]])
    result, found = table.lookup(grid, fill_value=0, return_found=True)
    np.testing.assert_array_equal(result, [[10, 20, 0], [40, 30, 0]])
    assert found.shape == (2, 3)
    for scalar in (3, np.uint32(3)):
        with pytest.raises(TypeError, match="not a scalar"):
            table.lookup(scalar)
    assert 3 in table


def test_every_uint32_value_is_a_key():
    table = orza_hash.HashTable([0, 0xFFFFFFFE], [5, 6])
    np.testing.assert_array_equal(
        table.lookup([0, 0xFFFFFFFE, 0xFFFFFFFF], fill_value=0), [5, 6, 0]
    )
    assert 0xFFFFFFFF not in table
    keys = np.array([0xFFFFFFFF, 0, 0xFFFFFFFE, 0xFFFFFFFF], dtype=np.int64)
    table = orza_hash.HashTable(keys, [1, 2, 3, 0xFFFFFFFF])
    queries = np.array([[0xFFFFFFFF, 5], [0, 0xFFFFFFFE]], dtype=np.uint32)
    result, found = table.lookup(queries, fill_value=-1, return_found=True)
    np.testing.assert_array_equal(result, [[0xFFFFFFFF, -1], [2, 3]])
    np.testing.assert_array_equal(found, [[True, False], [True, True]])
    assert len(table) == 3 and 0xFFFFFFFF in table
    # Only the reserved key, as an index: its position.
    index = orza_hash.HashTable(np.array([0xFFFFFFFF], dtype=np.uint32))
    np.testing.assert_array_equal(index.lookup([0xFFFFFFFF, 1], fill_value=-1), [0, -1])


def test_a_rebuild_replaces_the_contents():
    table = orza_hash.HashTable([1, 2], [10, 20])
    assert table.build([2, 3], [21, 31]) is table
    np.testing.assert_array_equal(table.lookup([1, 2, 3], fill_value=0), [0, 21, 31])
    assert len(table) == 2


def test_a_refused_build_keeps_the_table(rng):
    table = orza_hash.HashTable([1, 2], [10, 20])
    with pytest.raises(ValueError, match="as long as each other"):
        table.build(np.full(6, 7), np.arange(5))
    np.testing.assert_array_equal(table.lookup([1, 2, 7], fill_value=0), [10, 20, 0])
    assert len(table) == 2

    keys = distinct_keys(rng, 1000)
    table.build(keys, keys)
    np.testing.assert_array_equal(table.lookup(keys), keys)


@pytest.mark.parametrize("with_values", [True, False])
@pytest.mark.parametrize("count, distinct", [(6, 1), (50, 7), (20_000, 3_000), (20_000, 19_990)])
def test_repeated_keys_behave_as_a_dict(rng, with_values, count, distinct):
    pool = distinct_keys(rng, distinct)
    keys = np.concatenate([pool, pool[rng.integers(0, distinct, size=count - distinct)]])
    rng.shuffle(keys)
    values = rng.integers(0, 2**32, size=count, dtype=np.uint64) if with_values else None
    table = orza_hash.HashTable(keys, values)
    # A dict keeps the last value given (without values, the position of the last copy).
    reference = dict(zip(keys.tolist(), (values if with_values else np.arange(count)).tolist()))
    queries = np.concatenate([pool, distinct_keys(rng, 100) | np.uint32(1)])
    expected = np.array([reference.get(q, -1) for q in queries.tolist()], dtype=np.int64)
    np.testing.assert_array_equal(table.lookup(queries, fill_value=-1), expected)
    assert len(table) == len(reference)


def test_a_repeated_key_as_in_a_dict():
    table = orza_hash.HashTable([1, 1, 2], [10, 11, 12])
    np.testing.assert_array_equal(table.lookup([1, 2]), [11, 12])
    assert len(table) == 2
    index = orza_hash.HashTable([4, 4, 4, 4, 4, 4, 4, 9])
    np.testing.assert_array_equal(index.lookup([4, 9]), [6, 7])


def test_empty_tables_and_empty_queries():
    for table in (orza_hash.HashTable(), orza_hash.HashTable([], [])):
        assert len(table) == 0 and table.nbytes == 0
        result, found = table.lookup([3, 4], fill_value=-1, return_found=True)
        np.testing.assert_array_equal(result, [-1, -1])
        np.testing.assert_array_equal(found, [False, False])
    table = orza_hash.HashTable([1], [2])
    for queries in ([], np.empty(0, dtype=np.int64), np.empty((0, 3), dtype=np.uint32)):
        result = table.lookup(queries)
        assert result.size == 0 and result.dtype == np.uint32
    assert table.lookup(np.empty((0, 3), dtype=np.uint32)).shape == (0, 3)


def test_nbytes_counts_the_slots(rng):
    table = orza_hash.HashTable(distinct_keys(rng, 10_000), space_usage=2.0)
    # 2 slots per key, the stash of 101 slots and the failure word; 8 bytes per slot.
    assert 2 * 10_000 * 8 <= table.nbytes <= (2 * 10_000 + 2 * 512 + 101) * 8 + 4
    assert "size=10,000" in repr(table)


@pytest.mark.parametrize("count, space_usage", [(1 << 16, 1.25), (1 << 18, 2.0), (1 << 20, 2.0)])
def test_power_of_two_key_counts_build(rng, count, space_usage):
    # Sized for exactly `count` entries, these tables would have a slot count that is a power
    # of two (at space usage 2) or close to one, and random keys would defeat every attempt.
    keys = distinct_keys(rng, count)
    table = orza_hash.HashTable(keys, space_usage=space_usage)
    np.testing.assert_array_equal(table.lookup(keys), np.arange(count))


def test_million_keys(rng):
    count = 1_000_000
    keys = distinct_keys(rng, 2 * count)
    stored = keys[:count]
    values = rng.integers(0, 2**32 - 1, size=count, dtype=np.uint32)
    table = orza_hash.HashTable(stored, values)
    queries = keys[rng.permutation(2 * count)]
    result, found = table.lookup(queries, fill_value=-1, return_found=True)
    expected = pd.Series(values, index=stored).reindex(queries).fillna(-1).to_numpy(np.int64)
    np.testing.assert_array_equal(result, expected)
    assert found.sum() == count


@pytest.mark.parametrize(
    "keys, distinct",
    [
        (np.array([5, 1, 9, 0xFFFFFFFF], dtype=np.uint32), True),
        (np.array([5, 1, 5], dtype=np.int64), False),
        (np.array([0xFFFFFFFF, 3, 0xFFFFFFFF], dtype=np.uint32), False),  # the reserved key
        (np.array([-(2**40), 2**40, 7], dtype=np.int64), True),  # a table of 64-bit keys
        (np.array([2**40, 1, 2**40], dtype=np.int64), False),
    ],
)
def test_of_distinct_builds_only_for_distinct_keys(keys, distinct):
    table = orza_hash.HashTable.of_distinct(keys)
    if not distinct:
        assert table is None
        return
    queries = np.concatenate([keys[::-1], keys[:1] ^ 1])
    expected = orza_hash.HashTable(keys).lookup(queries, fill_value=-1)
    np.testing.assert_array_equal(table.lookup(queries, fill_value=-1), expected)
    assert len(table) == keys.size
