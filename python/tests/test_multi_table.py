"""MultiTable against a sort-based grouping, pandas group-by indices and pandas.merge."""

import numpy as np
import pandas as pd
import pytest
from keysets import distinct_keys, repeated_keys

import orza_hash


def check_groups(table, keys, values):
    """Against a sort-based grouping: the distinct keys ascending, each one's run as long as
    its group, the runs tiling the values in key order, and each run holding its key's values."""
    order = np.lexsort((values, keys))
    group_keys, counts = np.unique(keys[order], return_counts=True)
    np.testing.assert_array_equal(table.keys, group_keys)
    first, count = table.lookup(group_keys)
    np.testing.assert_array_equal(count, counts)
    np.testing.assert_array_equal(first, np.cumsum(counts) - counts)
    assert table.values.size == keys.size == len(table)
    # Sorting each run by value must give the reference's pairs sorted by key, then value.
    run_of = np.repeat(np.arange(group_keys.size), counts)
    np.testing.assert_array_equal(table.values[np.lexsort((table.values, run_of))], values[order])


@pytest.mark.parametrize(
    "count, distinct", [(1, 1), (5, 1), (64, 63), (1000, 1000), (20_000, 1_700)]
)
def test_groups_match_a_sort_based_grouping(rng, count, distinct):
    keys = repeated_keys(rng, count, distinct)
    values = rng.integers(0, 2**32, size=count, dtype=np.uint64).astype(np.uint32)
    check_groups(orza_hash.MultiTable(keys, values), keys, values)


def test_positions_by_default_as_pandas_groupby_indices(rng):
    keys = repeated_keys(rng, 3_000, 400)
    table = orza_hash.MultiTable(keys)
    indices = pd.Series(keys).groupby(keys).indices
    first, count = table.lookup(table.keys)
    for key, start, length in zip(table.keys.tolist(), first, count):
        np.testing.assert_array_equal(np.sort(table.values[start : start + length]), indices[key])


def test_absent_keys_answer_zero_runs(rng):
    keys = distinct_keys(rng, 200)
    table = orza_hash.MultiTable(keys[:100])
    first, count = table.lookup(keys[100:])
    assert not first.any() and not count.any()
    first, count = table.lookup(np.array([[keys[0], keys[150]]]))
    assert first.shape == (1, 2) and count.tolist() == [[1, 0]]


def test_join_pairs_each_query_with_the_values_of_its_key(rng):
    right = repeated_keys(rng, 5_000, 900)
    left = np.concatenate([right[rng.integers(0, right.size, 3_000)], distinct_keys(rng, 500)])
    positions, rows = orza_hash.MultiTable(right).join(left)
    merged = pd.merge(
        pd.DataFrame({"key": left, "left": np.arange(left.size)}),
        pd.DataFrame({"key": right, "right": np.arange(right.size)}),
        on="key",
    )
    ours = sorted(zip(positions.tolist(), rows.tolist()))
    theirs = sorted(zip(merged["left"].tolist(), merged["right"].tolist()))
    assert ours == theirs
    assert np.all(np.diff(positions) >= 0), "pairs come grouped by query, in query order"


def test_join_with_no_match_and_of_an_empty_table():
    positions, rows = orza_hash.MultiTable([1, 2]).join([5, 6])
    assert positions.size == 0 and rows.size == 0
    positions, rows = orza_hash.MultiTable().join([5])
    assert positions.size == 0 and rows.size == 0


def test_a_rebuild_replaces_the_groups_and_a_refused_one_keeps_them():
    table = orza_hash.MultiTable([1, 1, 2], [10, 11, 20])
    table.build([3, 3], [30, 31])
    np.testing.assert_array_equal(table.keys, [3])
    np.testing.assert_array_equal(np.sort(table.values), [30, 31])
    with pytest.raises(ValueError, match="must be one-dimensional"):
        table.build([[4, 5]], [[1, 2]])
    np.testing.assert_array_equal(table.keys, [3])
    assert table.lookup([3])[1].tolist() == [2]


def test_power_of_two_distinct_counts_build(rng):
    # The table sizes itself for its distinct keys: 2**18 of them at space usage 2 ask for a
    # power-of-two slot count, which the table must build all the same.
    keys = repeated_keys(rng, 3 << 18, 1 << 18)
    values = np.arange(keys.size, dtype=np.uint32)
    table = orza_hash.MultiTable(keys, values, space_usage=2.0)
    check_groups(table, keys, values)


def test_empty_tables():
    for table in (orza_hash.MultiTable(), orza_hash.MultiTable([], [])):
        assert len(table) == 0 and table.nbytes == 0
        assert table.keys.size == 0 and table.values.size == 0
        first, count = table.lookup([1, 2])
        assert first.tolist() == [0, 0] and count.tolist() == [0, 0]


def test_million_pairs(rng):
    keys = repeated_keys(rng, 1_000_000, 100_000)
    values = rng.integers(0, 2**32 - 1, size=keys.size, dtype=np.uint32)
    table = orza_hash.MultiTable(keys, values)
    check_groups(table, keys, values)
    assert table.nbytes > keys.size * 4


def test_every_uint32_value_is_a_key():
    keys = np.array([0xFFFFFFFF, 3, 0xFFFFFFFF, 0, 3], dtype=np.int64)
    table = orza_hash.MultiTable(keys)
    # The key 0xFFFFFFFF is the largest: its run comes last.
    np.testing.assert_array_equal(table.keys, [0, 3, 0xFFFFFFFF])
    first, count = table.lookup([0xFFFFFFFF, 3, 7])
    np.testing.assert_array_equal(count, [2, 2, 0])
    np.testing.assert_array_equal(np.sort(table.values[first[0] : first[0] + 2]), [0, 2])
    positions, rows = table.join(np.array([0xFFFFFFFF, 0], dtype=np.uint32))
    assert sorted(zip(positions.tolist(), rows.tolist())) == [(0, 0), (0, 2), (1, 3)]
    assert len(table) == 5 and 0xFFFFFFFF in table
    only = orza_hash.MultiTable(np.array([0xFFFFFFFF], dtype=np.uint32), [9])
    assert only.keys.tolist() == [0xFFFFFFFF] and only.values.tolist() == [9]


def test_in_and_contains():
    table = orza_hash.MultiTable([7, 8, 7])
    assert 7 in table and 8 in table
    for absent in (9, -1, 2**40, "7", 7.0, None):
        assert absent not in table
    np.testing.assert_array_equal(table.contains([[7, 9], [8, 0]]), [[True, False], [True, False]])
