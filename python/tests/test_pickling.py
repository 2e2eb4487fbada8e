"""Tables pickle as their pairs: an unpickled table answers every lookup as the original."""

import pickle

import numpy as np
import pytest
from keysets import distinct_keys, repeated_keys

import orza_hash


def roundtrip(table):
    return pickle.loads(pickle.dumps(table, protocol=pickle.HIGHEST_PROTOCOL))


@pytest.mark.parametrize("with_values", [True, False])
def test_hash_table(rng, with_values):
    keys = distinct_keys(rng, 5_000)
    values = rng.integers(0, 2**32, keys.size, dtype=np.uint64).astype(np.uint32)
    values[:3] = 0xFFFFFFFF  # told apart from absent keys
    table = orza_hash.HashTable(keys, values if with_values else None, space_usage=1.5)
    copy = roundtrip(table)
    queries = np.concatenate([keys, distinct_keys(rng, 1_000)])
    for fill in (orza_hash.NOT_FOUND, -1):
        np.testing.assert_array_equal(copy.lookup(queries, fill), table.lookup(queries, fill))
    assert len(copy) == len(table) and copy.space_usage == table.space_usage == 1.5


def test_hash_table_keeps_its_pairs_when_the_callers_array_changes(rng):
    keys = distinct_keys(rng, 100)
    original = keys.copy()
    table = orza_hash.HashTable(keys)
    keys[:] = 0
    np.testing.assert_array_equal(roundtrip(table).lookup(original), np.arange(100))


def test_multi_table(rng):
    keys = repeated_keys(rng, 20_000, 3_000)
    values = rng.integers(0, 2**32, keys.size, dtype=np.uint64).astype(np.uint32)
    table = orza_hash.MultiTable(keys, values)
    copy = roundtrip(table)
    np.testing.assert_array_equal(copy.keys, table.keys)
    first, count = table.lookup(table.keys)
    copy_first, copy_count = copy.lookup(table.keys)
    np.testing.assert_array_equal(copy_first, first)
    np.testing.assert_array_equal(copy_count, count)
    for start, length in zip(first[:50], count[:50]):
        np.testing.assert_array_equal(
            np.sort(copy.values[start : start + length]),
            np.sort(table.values[start : start + length]),
        )


@pytest.mark.parametrize("kind", [orza_hash.HashTable, orza_hash.MultiTable])
def test_empty_tables(kind):
    copy = roundtrip(kind(space_usage=2.0))
    assert len(copy) == 0 and copy.space_usage == 2.0
    assert len(roundtrip(kind(np.empty(0, dtype=np.uint32)))) == 0
