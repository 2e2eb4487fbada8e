"""factorize of keys in a small range (coded through an array indexed by key), of keys that
repeat a lot (coded through each thread's table of its distinct keys) and of sorted keys that
hardly repeat (coded by sorting them) against pandas.factorize, at the edges of the ranges that
take each way and on either side of them."""

import sys

import numpy as np
import pandas as pd
import pytest

import orza_hash
from orza_hash import _core

FACTORIZE = sys.modules["orza_hash.factorize"]
LEAST = FACTORIZE.DIRECT_SLOTS_LEAST


@pytest.fixture
def direct_calls(monkeypatch):
    """Whether each call of the module's direct coding took the keys (True) or left them to the
    table (False)."""
    taken = []
    original = _core.direct_factorize

    def recording(*args):
        first = original(*args)
        taken.append(first is not None)
        return first

    monkeypatch.setattr(_core, "direct_factorize", recording)
    return taken


@pytest.fixture(params=["chosen", "memo", "table"])
def way(request, monkeypatch):
    """Runs a test as factorize chooses, then with keys kept from the array indexed by key
    (each thread's table of distinct keys takes them however many there are), then with every
    key left to the compacting table."""
    if request.param != "chosen":
        monkeypatch.setattr(FACTORIZE, "direct_slots", lambda count: 0)
    if request.param == "memo":
        monkeypatch.setattr(FACTORIZE, "MEMO_MOST_DISTINCT", {False: 1.0, True: 1.0})
        monkeypatch.setattr(FACTORIZE, "memo_most_keys", lambda count: 2**40)
    if request.param == "table":
        monkeypatch.setattr(FACTORIZE, "MEMO_MOST_DISTINCT", {False: 0.0, True: 0.0})
        monkeypatch.setattr(FACTORIZE, "SORT_SORTS", False)
    return request.param


def check_against_pandas(keys, sort, **options):
    codes, uniques = orza_hash.factorize(keys, sort=sort, **options)
    pandas_codes, pandas_uniques = pd.factorize(keys, sort=sort)
    np.testing.assert_array_equal(codes, pandas_codes)
    assert codes.dtype == options.get("code_dtype", np.intp)
    assert uniques.dtype == pandas_uniques.dtype
    np.testing.assert_array_equal(uniques, pandas_uniques)


def edges_of(dtype):
    info = np.iinfo(dtype)
    return np.array([info.max, info.min, info.max, info.min + 1, info.max - 1], dtype=dtype)


# (keys, whether they span few enough values for the array indexed by key)
CASES = {
    **{f"{np.dtype(t)}-edges": (edges_of(t), np.iinfo(t).max - np.iinfo(t).min < LEAST)
       for t in (np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64)},
    "int64-negative": (np.array([-7, -3, -7, -5], dtype=np.int64), True),
    "uint64-top": (np.array([2**64 - 1, 2**64 - 3, 2**64 - 1, 2**64 - 2], dtype=np.uint64), True),
    "int64-top": (np.array([2**63 - 1, 2**63 - 4, 2**63 - 1], dtype=np.int64), True),
    "all-equal": (np.full(1000, -5, dtype=np.int32), True),
    "at-the-limit": (np.array([10, 10 + LEAST - 1, 10, 11], dtype=np.uint32), True),
    "just-over-the-limit": (np.array([10, 10 + LEAST, 10, 11], dtype=np.uint32), False),
    "one-key": (np.array([3], dtype=np.uint16), True),
}  # fmt: skip


@pytest.mark.parametrize("name", CASES)
@pytest.mark.parametrize("sort", [False, True])
def test_range_edges_give_pandas_answers(name, sort, direct_calls):
    keys, direct = CASES[name]
    check_against_pandas(keys, sort)
    check_against_pandas(keys, sort, code_dtype=np.int32)
    assert direct_calls == [direct, direct]


@pytest.mark.parametrize("sort", [False, True])
def test_keys_seen_first_on_a_later_thread(rng, sort, direct_calls):
    # Long enough to be split among threads: the keys of the second half first appear there,
    # and their first sights must order them across the threads' chunks.
    early = rng.integers(0, 50, size=400_000).astype(np.int16)
    late = rng.integers(-3000, 3000, size=400_000).astype(np.int16)
    keys = np.concatenate([early, late])
    check_against_pandas(keys, sort)
    check_against_pandas(keys[::-3], sort)  # strided: read in place
    assert direct_calls == [True, True]


def test_a_range_as_wide_as_the_keys_takes_the_array(rng, direct_calls):
    # Spans beyond the least limit still take the array when there are as many keys.
    keys = rng.permutation(LEAST * 2).astype(np.int64) + 10**12
    check_against_pandas(keys, False)
    check_against_pandas(keys[: LEAST // 2], True)
    assert direct_calls == [True, False]


NULLABLE = [
    pd.array([3, None, 1, 3, None, 0], dtype="Int8"),
    pd.array([None, 2**63 - 1, -(2**63), None, 2**63 - 1], dtype="Int64"),
    pd.array([None, None], dtype="Int16"),
    pd.array([None, 7, 7], dtype="UInt64"),
]


@pytest.mark.parametrize("values", NULLABLE, ids=lambda v: str(v.dtype))
@pytest.mark.parametrize("sort", [False, True])
@pytest.mark.parametrize("use_na_sentinel", [True, False])
@pytest.mark.parametrize("wrap", [lambda v: v, pd.Series], ids=["array", "Series"])
def test_missing_values_either_way(values, sort, use_na_sentinel, wrap, way):
    keys = wrap(values)
    options = {"sort": sort, "use_na_sentinel": use_na_sentinel}
    codes, uniques = orza_hash.factorize(keys, **options)
    pandas_codes, pandas_uniques = pd.factorize(keys, **options)
    np.testing.assert_array_equal(codes, pandas_codes)
    assert type(uniques) is type(pandas_uniques)
    if isinstance(pandas_uniques, pd.Index):
        pd.testing.assert_index_equal(uniques, pandas_uniques)
    else:
        pd.testing.assert_extension_array_equal(uniques, pandas_uniques)


@pytest.mark.parametrize("use_na_sentinel", [True, False])
def test_missing_values_in_a_long_small_range_column(rng, use_na_sentinel, way):
    values = pd.array(rng.integers(-100, 100, size=600_000), dtype="Int16")
    values[rng.integers(0, values.size, size=5_000)] = pd.NA
    values[-1] = 1000  # a key seen only at the end
    for sort in (False, True):
        options = {"sort": sort, "use_na_sentinel": use_na_sentinel}
        codes, uniques = orza_hash.factorize(values, **options)
        pandas_codes, pandas_uniques = pd.factorize(values, **options)
        np.testing.assert_array_equal(codes, pandas_codes)
        pd.testing.assert_extension_array_equal(uniques, pandas_uniques)


def test_a_bad_size_hint_is_refused_on_either_way():
    with pytest.raises(ValueError, match="size_hint"):
        orza_hash.factorize(np.array([1, 2], dtype=np.int8), size_hint=0)


@pytest.fixture
def memo_calls(monkeypatch):
    """Whether each call of the threads' tables of distinct keys took the keys."""
    taken = []
    original = _core.memo_factorize

    def recording(*args):
        first = original(*args)
        taken.append(first is not None)
        return first

    monkeypatch.setattr(_core, "memo_factorize", recording)
    return taken


@pytest.mark.parametrize("dtype", [np.uint32, np.int32, np.int64, np.uint64])
@pytest.mark.parametrize("sort", [False, True])
def test_repeated_wide_keys_through_the_threads_tables(rng, dtype, sort, memo_calls):
    # 1000 keys spread over the dtype's range, long enough for several threads: keys first seen
    # by a later thread are numbered after the earlier threads' ones, in order of first sight.
    info = np.iinfo(dtype)
    pool = rng.integers(info.min, info.max, size=1000, dtype=dtype, endpoint=True)
    pool[:2] = info.min, info.max
    keys = pool[rng.integers(0, 500, size=600_000)]
    keys[-1000:] = pool  # the second half of the pool appears only at the end
    check_against_pandas(keys, sort)
    check_against_pandas(keys[::-2], sort, code_dtype=np.int32)  # strided: read in place
    assert memo_calls == [True, True]


@pytest.mark.parametrize("sort", [False, True])
def test_keys_too_distinct_for_the_threads_tables_go_to_the_table(rng, sort, memo_calls):
    # The threads' tables give up part way, leaving codes half written: the table's codes must
    # replace every one of them.
    keys = rng.permutation(2**20).astype(np.uint64) * np.uint64(2**40)
    keys[:100_000] = keys[0]
    check_against_pandas(keys, sort)
    assert memo_calls == [False]


@pytest.mark.parametrize("sort", [False, True])
@pytest.mark.parametrize("use_na_sentinel", [True, False])
def test_missing_values_among_repeated_wide_keys(rng, sort, use_na_sentinel, way):
    pool = rng.integers(-(2**62), 2**62, size=300)
    values = pd.array(pool[rng.integers(0, pool.size, size=600_000)], dtype="Int64")
    values[rng.integers(300_000, values.size, size=50)] = pd.NA  # seen first by a later thread
    options = {"sort": sort, "use_na_sentinel": use_na_sentinel}
    codes, uniques = orza_hash.factorize(values, **options)
    pandas_codes, pandas_uniques = pd.factorize(values, **options)
    np.testing.assert_array_equal(codes, pandas_codes)
    pd.testing.assert_extension_array_equal(uniques, pandas_uniques)


def distinct_wide(rng, dtype, low, count):
    """`count` keys, about one in eight repeated, from `low` up over a span of 2**32 - 1."""
    steps = rng.integers(0, (2**32 - 1) // count, size=count).astype(np.uint64)
    steps[rng.integers(0, count, size=count // 8)] = 0
    offsets = np.cumsum(steps)
    offsets[0], offsets[-1] = 0, 2**32 - 1
    keys = (np.uint64(low % 2**64) + offsets).astype(dtype)
    return keys[rng.permutation(count)]


@pytest.mark.parametrize(
    "dtype, low",
    [(np.uint32, 0), (np.int32, -(2**31)), (np.int64, -(2**40)), (np.uint64, 2**64 - 2**32)],
)
def test_sorted_keys_that_hardly_repeat_are_coded_by_sorting(rng, dtype, low, monkeypatch):
    sorted_by = []
    original = FACTORIZE._sort_and_code

    def recording(flat, codes):
        uniques = original(flat, codes)
        sorted_by.append(uniques is not None)
        return uniques

    monkeypatch.setattr(FACTORIZE, "_sort_and_code", recording)
    keys = distinct_wide(rng, dtype, low, 50_000)  # spans 2**32 - 1: the widest range sorted
    check_against_pandas(keys, True)
    check_against_pandas(keys, True, code_dtype=np.int32)
    if np.dtype(dtype).itemsize < 8:
        assert sorted_by == [True, True]  # no wider range: these span all of the dtype's
        return
    wider = keys.copy()
    wider[0] = keys.min() - 1  # spans 2**32: the table's
    check_against_pandas(wider, True)
    assert sorted_by == [True, True, False]
