"""factorize against pandas.factorize and numpy.unique(return_inverse=True)."""

import numpy as np
import pandas as pd
import pytest
from keysets import distinct_keys, repeated_keys

import orza_hash


def check_against_pandas(keys, codes, uniques):
    """The meaning of pandas.factorize: uniques[codes] rebuilds the keys, uniques holds each
    distinct key once, and codes group the keys exactly as pandas' codes do."""
    pandas_codes, pandas_uniques = pd.factorize(keys)
    assert codes.dtype == np.uint32 and codes.shape == np.shape(keys)
    np.testing.assert_array_equal(uniques[codes], keys)
    assert uniques.size == pandas_uniques.size
    np.testing.assert_array_equal(np.sort(uniques), np.sort(pandas_uniques))
    # Same groups: code c of ours always meets the same pandas code, and the other way round.
    pairs = np.unique(np.stack([codes.astype(np.int64), pandas_codes]), axis=1)
    assert pairs.shape[1] == uniques.size


@pytest.mark.parametrize(
    "count, distinct",
    [(1, 1), (2, 1), (64, 64), (65, 3), (1000, 1000), (10_000, 2_500), (100_000, 37), (4096, 4096)],
)
def test_factorize_means_what_pandas_factorize_means(rng, count, distinct):
    keys = repeated_keys(rng, count, distinct)
    codes, uniques = orza_hash.factorize(keys)
    check_against_pandas(keys, codes, uniques)
    assert set(codes.tolist()) == set(range(distinct)), "codes are dense"


def test_sorted_factorize_equals_numpy_unique_and_sorted_pandas(rng):
    keys = repeated_keys(rng, 20_000, 3_000)
    codes, uniques = orza_hash.factorize(keys, sort=True)
    numpy_uniques, numpy_inverse = np.unique(keys, return_inverse=True)
    np.testing.assert_array_equal(uniques, numpy_uniques)
    np.testing.assert_array_equal(codes, numpy_inverse.reshape(-1))
    pandas_codes, pandas_uniques = pd.factorize(keys, sort=True)
    np.testing.assert_array_equal(codes, pandas_codes)
    np.testing.assert_array_equal(uniques, pandas_uniques)


@pytest.mark.parametrize("dtype", [np.uint8, np.int16, np.int32, np.uint32, np.int64, np.uint64])
def test_uniques_keep_the_dtype_of_the_keys(dtype):
    keys = np.array([3, 1, 3, 2, 1], dtype=dtype)
    codes, uniques = orza_hash.factorize(keys, sort=True)
    assert uniques.dtype == dtype
    np.testing.assert_array_equal(uniques, [1, 2, 3])
    np.testing.assert_array_equal(codes, [2, 0, 2, 1, 0])


def test_python_lists_and_shapes():
    codes, uniques = orza_hash.factorize([[4, 5], [5, 4]])
    assert codes.shape == (2, 2)
    np.testing.assert_array_equal(uniques[codes], [[4, 5], [5, 4]])


def test_the_extreme_keys():
    keys = np.array([0xFFFFFFFE, 0, 0xFFFFFFFE, 1], dtype=np.uint32)
    codes, uniques = orza_hash.factorize(keys, sort=True)
    np.testing.assert_array_equal(uniques, [0, 1, 0xFFFFFFFE])
    np.testing.assert_array_equal(codes, [2, 0, 2, 1])


@pytest.mark.parametrize("size_hint", [1, 500, 2_000, 10**7])
def test_size_hints_small_or_large_give_the_same_factorization(rng, size_hint):
    keys = repeated_keys(rng, 10_000, 2_000)
    codes, uniques = orza_hash.factorize(keys, size_hint=size_hint)
    check_against_pandas(keys, codes, uniques)


def test_a_power_of_two_count_at_space_usage_2(rng):
    # 2**18 keys at 2 slots each ask for 2**19 slots: the table must build all the same.
    keys = repeated_keys(rng, 1 << 18, 1 << 16)
    codes, uniques = orza_hash.factorize(keys, space_usage=2.0)
    check_against_pandas(keys, codes, uniques)


def test_empty_keys():
    for keys in ([], np.empty(0, dtype=np.int64), np.empty((0, 2), dtype=np.uint32)):
        codes, uniques = orza_hash.factorize(keys)
        assert codes.size == 0 and codes.dtype == np.uint32 and uniques.size == 0
    assert orza_hash.factorize(np.empty((0, 2), dtype=np.uint32))[0].shape == (0, 2)


def test_space_usage_is_checked():
    with pytest.raises(ValueError, match="at least 1.03"):
        orza_hash.factorize([1, 2], space_usage=1.0)
    with pytest.raises(ValueError, match="size_hint"):
        orza_hash.factorize([1, 2], size_hint=0)


def test_million_keys_quarter_distinct(rng):
    keys = repeated_keys(rng, 1_000_000, 250_000)
    codes, uniques = orza_hash.factorize(keys)
    check_against_pandas(keys, codes, uniques)
    sorted_codes, sorted_uniques = orza_hash.factorize(keys, sort=True)
    numpy_uniques, numpy_inverse = np.unique(keys, return_inverse=True)
    np.testing.assert_array_equal(sorted_uniques, numpy_uniques)
    np.testing.assert_array_equal(sorted_codes, numpy_inverse.reshape(-1))


def test_all_distinct_million(rng):
    keys = distinct_keys(rng, 1_000_000)
    codes, uniques = orza_hash.factorize(keys)
    np.testing.assert_array_equal(np.sort(codes), np.arange(keys.size))
    np.testing.assert_array_equal(uniques[codes], keys)
