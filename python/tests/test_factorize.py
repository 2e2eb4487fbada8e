"""factorize against pandas.factorize and numpy.unique(return_inverse=True)."""

import numpy as np
import pandas as pd
import pytest
from keysets import distinct_keys, repeated_keys

import orza_hash


def check_against_pandas(keys, codes, uniques, **options):
    """Exactly pandas.factorize's answer: the same int64 codes and the same uniques, in the
    same order, of the same dtype."""
    pandas_codes, pandas_uniques = pd.factorize(keys, **options)
    assert codes.dtype == np.intp and codes.shape == (len(keys),)
    np.testing.assert_array_equal(codes, pandas_codes)
    assert uniques.dtype == pandas_uniques.dtype
    np.testing.assert_array_equal(uniques, pandas_uniques)


@pytest.mark.parametrize(
    "count, distinct",
    [(1, 1), (2, 1), (64, 64), (65, 3), (1000, 1000), (10_000, 2_500), (100_000, 37), (4096, 4096)],
)
def test_factorize_means_what_pandas_factorize_means(rng, count, distinct):
    keys = repeated_keys(rng, count, distinct)
    codes, uniques = orza_hash.factorize(keys)
    check_against_pandas(keys, codes, uniques)
    check_against_pandas(keys, *orza_hash.factorize(keys, sort=True), sort=True)


def zipf_keys(rng, count):
    """A few keys repeated very often and a long tail of rare ones."""
    pool = distinct_keys(rng, count)
    return pool[np.minimum(rng.zipf(1.3, size=count), count) - 1]


def hot_key_and_singletons(rng, count):
    """Half the elements one key, the other half each a key of its own."""
    pool = distinct_keys(rng, count // 2 + 1)
    keys = np.concatenate([np.full(count - count // 2, pool[0]), pool[1:]])
    rng.shuffle(keys)
    return keys


@pytest.mark.parametrize("make", [zipf_keys, hot_key_and_singletons])
@pytest.mark.parametrize("count", [3_000, 300_000])
def test_skewed_repeats_give_what_pandas_gives(rng, make, count):
    # Repeats far from even: a few keys make most of the input and chains meet their copies.
    keys = make(rng, count)
    check_against_pandas(keys, *orza_hash.factorize(keys))
    check_against_pandas(keys, *orza_hash.factorize(keys, sort=True), sort=True)


@pytest.mark.parametrize("sort", [False, True])
@pytest.mark.parametrize("count, distinct", [(1, 1), (3_000, 40), (200_000, 50_000)])
def test_int32_codes_are_pandas_codes_in_half_the_bytes(rng, sort, count, distinct):
    keys = repeated_keys(rng, count, distinct)
    codes, uniques = orza_hash.factorize(keys, sort=sort, code_dtype=np.int32)
    pandas_codes, pandas_uniques = pd.factorize(keys, sort=sort)
    assert codes.dtype == np.int32
    np.testing.assert_array_equal(codes, pandas_codes)
    np.testing.assert_array_equal(uniques, pandas_uniques)


@pytest.mark.parametrize("use_na_sentinel", [True, False])
def test_int32_codes_of_missing_values(use_na_sentinel):
    values = pd.array([7, None, 3, 7, None, 0xFFFFFFFF], dtype="UInt32")
    codes, uniques = orza_hash.factorize(
        values, use_na_sentinel=use_na_sentinel, code_dtype=np.int32
    )
    pandas_codes, pandas_uniques = pd.factorize(values, use_na_sentinel=use_na_sentinel)
    assert codes.dtype == np.int32
    np.testing.assert_array_equal(codes, pandas_codes)
    assert uniques.equals(pandas_uniques)


@pytest.mark.parametrize("code_dtype", [np.int16, np.uint32, np.float64, "codes", None])
def test_other_code_dtypes_are_refused(code_dtype):
    with pytest.raises(TypeError, match="code_dtype must be numpy.int64 or numpy.int32"):
        orza_hash.factorize([1, 2], code_dtype=code_dtype)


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


def test_python_lists_are_taken_as_arrays():
    codes, uniques = orza_hash.factorize([4, 5, 5, 4, 7])
    np.testing.assert_array_equal(codes, [0, 1, 1, 0, 2])
    np.testing.assert_array_equal(uniques, [4, 5, 7])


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
    for keys in ([], np.empty(0, dtype=np.int64), np.empty(0, dtype=np.uint32)):
        codes, uniques = orza_hash.factorize(keys)
        assert codes.size == 0 and codes.dtype == np.intp and uniques.size == 0
    check_against_pandas(np.empty(0, dtype=np.uint32), *orza_hash.factorize(np.empty(0, np.uint32)))


def test_space_usage_is_checked():
    with pytest.raises(ValueError, match="at least 1.03"):
        orza_hash.factorize([1, 2], space_usage=1.0)
    with pytest.raises(ValueError, match="size_hint"):
        orza_hash.factorize([1, 2], size_hint=0)


def test_million_keys_quarter_distinct(rng):
    keys = repeated_keys(rng, 1_000_000, 250_000)
    codes, uniques = orza_hash.factorize(keys)
    check_against_pandas(keys, codes, uniques)
    check_against_pandas(keys.astype(np.int64), *orza_hash.factorize(keys.astype(np.int64)))
    sorted_codes, sorted_uniques = orza_hash.factorize(keys, sort=True)
    numpy_uniques, numpy_inverse = np.unique(keys, return_inverse=True)
    np.testing.assert_array_equal(sorted_uniques, numpy_uniques)
    np.testing.assert_array_equal(sorted_codes, numpy_inverse.reshape(-1))


@pytest.mark.parametrize("code_dtype", [np.int64, np.int32])
def test_repeats_among_more_labels_than_a_core_caches(rng, code_dtype):
    # 300,000 distinct keys take more than a mebibyte of labels: the pass that fetches labels
    # ahead, here meeting keys it has labelled before.
    keys = repeated_keys(rng, 1_200_000, 300_000)
    codes, uniques = orza_hash.factorize(keys, code_dtype=code_dtype)
    pandas_codes, pandas_uniques = pd.factorize(keys)
    assert codes.dtype == code_dtype
    np.testing.assert_array_equal(codes, pandas_codes)
    np.testing.assert_array_equal(uniques, pandas_uniques)


@pytest.mark.parametrize("sort", [False, True])
def test_outputs_stay_as_they_are_while_later_calls_make_outputs_of_their_size(rng, sort):
    # Outputs this large are taken from memory that a freed one gives to the next call.
    first_keys = repeated_keys(rng, 200_000, 50_000)
    codes, uniques = orza_hash.factorize(first_keys, sort=sort)
    expected_codes, expected_uniques = codes.copy(), uniques.copy()
    for _ in range(3):
        orza_hash.factorize(repeated_keys(rng, 200_000, 50_000), sort=sort)
    np.testing.assert_array_equal(codes, expected_codes)
    np.testing.assert_array_equal(uniques, expected_uniques)
    check_against_pandas(first_keys, codes, uniques, sort=sort)
    assert codes.flags.writeable and codes.flags.c_contiguous
    codes[:] = -1
    assert (codes == -1).all()


def test_all_distinct_million(rng):
    keys = distinct_keys(rng, 1_000_000)
    codes, uniques = orza_hash.factorize(keys)
    np.testing.assert_array_equal(codes, np.arange(keys.size))
    np.testing.assert_array_equal(uniques, keys)


def test_the_same_keys_always_give_the_same_answer():
    # Each build draws new hash constants, so the table's order changes from call to call.
    keys = np.array([5, 3, 5, 9, 3], dtype=np.uint32)
    for _ in range(20):
        codes, uniques = orza_hash.factorize(keys)
        np.testing.assert_array_equal(codes, [0, 1, 0, 2, 1])
        np.testing.assert_array_equal(uniques, [5, 3, 9])


def test_codes_are_int64_as_pandas_gives_them():
    codes, _ = orza_hash.factorize(np.array([7, 8, 7], dtype=np.uint32))
    assert codes.dtype == np.int64
    np.testing.assert_array_equal(codes - 1, [-1, 0, -1])


@pytest.mark.parametrize("sort", [False, True])
def test_every_uint32_value_is_a_key(sort):
    keys = np.array([0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFE, 7, 0], dtype=np.uint32)
    for dtype in (np.uint32, np.int64, np.uint64):
        check_against_pandas(
            keys.astype(dtype), *orza_hash.factorize(keys.astype(dtype), sort=sort), sort=sort
        )
    check_against_pandas(keys[:1], *orza_hash.factorize(keys[:1], sort=sort), sort=sort)


NULLABLE = [
    pd.array([3, None, 1, 3, None, 0], dtype="Int64"),
    pd.array([None, 4294967295, None, 2], dtype="UInt32"),
    pd.array([None, None], dtype="Int32"),
    pd.array([5, 4], dtype="UInt8"),
]


@pytest.mark.parametrize("values", NULLABLE, ids=lambda v: str(v.dtype))
@pytest.mark.parametrize("sort", [False, True])
@pytest.mark.parametrize("use_na_sentinel", [True, False])
@pytest.mark.parametrize(
    "wrap", [lambda v: v, pd.Series, pd.Index], ids=["array", "Series", "Index"]
)
def test_missing_values_as_pandas_codes_them(values, sort, use_na_sentinel, wrap):
    keys = wrap(values)
    options = {"sort": sort, "use_na_sentinel": use_na_sentinel}
    codes, uniques = orza_hash.factorize(keys, **options)
    pandas_codes, pandas_uniques = pd.factorize(keys, **options)
    np.testing.assert_array_equal(codes, pandas_codes)
    assert codes.dtype == np.intp
    assert type(uniques) is type(pandas_uniques)
    if isinstance(pandas_uniques, pd.Index):
        pd.testing.assert_index_equal(uniques, pandas_uniques)
    else:
        pd.testing.assert_extension_array_equal(uniques, pandas_uniques)


@pytest.mark.parametrize("sort", [False, True])
def test_numpy_backed_series_and_index_give_an_index(rng, sort):
    keys = repeated_keys(rng, 5_000, 700).astype(np.int64)
    for wrapped in (pd.Series(keys, index=np.arange(keys.size) * 3), pd.Index(keys)):
        codes, uniques = orza_hash.factorize(wrapped, sort=sort)
        pandas_codes, pandas_uniques = pd.factorize(wrapped, sort=sort)
        np.testing.assert_array_equal(codes, pandas_codes)
        pd.testing.assert_index_equal(uniques, pandas_uniques)


def test_masked_elements_are_missing():
    keys = np.ma.masked_array([3, -1, 3, 2, 9], mask=[0, 1, 0, 0, 1])
    codes, uniques = orza_hash.factorize(keys)
    np.testing.assert_array_equal(codes, [0, -1, 0, 1, -1])
    np.testing.assert_array_equal(uniques, [3, 2])
    codes, uniques = orza_hash.factorize(keys, use_na_sentinel=False, sort=True)
    np.testing.assert_array_equal(codes, [1, 2, 1, 0, 2])
    assert uniques.mask.tolist() == [False, False, True]
    np.testing.assert_array_equal(uniques.compressed(), [2, 3])


@pytest.mark.parametrize("keys", [5, np.int64(5), np.zeros((2, 2), dtype=np.int64)])
def test_what_pandas_refuses_is_refused(keys):
    with pytest.raises(Exception) as pandas_error:
        pd.factorize(keys)
    with pytest.raises(type(pandas_error.value)):
        orza_hash.factorize(keys)


@pytest.mark.parametrize("use_na_sentinel", [True, False])
def test_missing_values_in_a_large_array(rng, use_na_sentinel):
    # Large enough to be labelled in chunks on several threads.
    keys = repeated_keys(rng, 600_000, 90_000).astype(np.int64)
    keys[:200] = 0xFFFFFFFF
    values = pd.array(keys, dtype="Int64")
    values[rng.integers(0, keys.size, size=5_000)] = pd.NA
    codes, uniques = orza_hash.factorize(values, use_na_sentinel=use_na_sentinel)
    pandas_codes, pandas_uniques = pd.factorize(values, use_na_sentinel=use_na_sentinel)
    np.testing.assert_array_equal(codes, pandas_codes)
    pd.testing.assert_extension_array_equal(uniques, pandas_uniques)
