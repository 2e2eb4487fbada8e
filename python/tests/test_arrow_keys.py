"""factorize of pyarrow Arrays and ChunkedArrays, against pandas.factorize of the same data as
pandas' array of its Arrow type."""

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import orza_hash

STRINGS = ["", "a", "ab", "ü-x", "a\x00b", "a string of more than sixteen bytes", "Z"]
DATES = pd.to_datetime(
    ["1970-01-01", "2020-02-29 12:30:01", "1900-06-01", "2200-12-31"], format="ISO8601"
)
STRING_VIEW = getattr(pa, "string_view", None)

# name -> the distinct keys, as a pyarrow Array
POOLS = {
    "string": lambda: pa.array(STRINGS),
    "large_string": lambda: pa.array(STRINGS, pa.large_string()),
    "int8": lambda: pa.array([-128, 0, 7, 127, -3], pa.int8()),
    "uint64": lambda: pa.array([0, 5, 2**63, 2**64 - 1], pa.uint64()),
    "int64": lambda: pa.array([-(2**63), 2**62, -1, 0, 2**63 - 1]),
    "float32": lambda: pa.array([1.5, -2.25, 3e38, 1e-40], pa.float32()),
    "float64": lambda: pa.array([-1.5, 0.0, 1e300, -5e-324, np.inf]),
    "bool": lambda: pa.array([True, False]),
    "timestamp[s]": lambda: pa.array(DATES.as_unit("s"), pa.timestamp("s")),
    "timestamp[us, tz]": lambda: pa.array(DATES.as_unit("us"), pa.timestamp("us", "Asia/Tokyo")),
    "duration[ms]": lambda: pa.array([-5, 0, 3, 10**9], pa.duration("ms")),
    "dictionary": lambda: pa.array(STRINGS).dictionary_encode(),
}
if STRING_VIEW is not None:
    POOLS["string_view"] = lambda: pa.array(STRINGS, STRING_VIEW())


def _draw(rng, name, with_na, rows=40):
    """`rows` keys drawn from the pool (one key left out), null at some rows if `with_na`."""
    pool = POOLS[name]()
    at = rng.integers(0, len(pool) - 1, rows)
    nulls = rng.random(rows) < 0.25 if with_na else None
    indices = pa.array(at, mask=nulls)
    if name == "string_view":  # pyarrow takes no string views
        return pool.cast(pa.large_string()).take(indices).cast(pool.type)
    if name == "dictionary":  # a dictionary of the keys drawn, as dictionary_encode makes one
        return pa.array(STRINGS).take(indices).dictionary_encode()
    return pool.take(indices)


def _pandas(keys, sort, use_na_sentinel):
    """pandas.factorize of the keys as pandas' array of their Arrow type. pandas sorts no
    string views, and codes a dictionary array holding nulls wrongly without the NA sentinel:
    those are answered from the keys' plain values, the uniques cast back to the keys' type.
    pandas codes a dictionary array by its indices: it is given the dictionary that
    dictionary_encode makes of its values (the keys in order of first appearance)."""
    kind = keys.type
    if pa.types.is_dictionary(kind):
        keys = keys.cast(kind.value_type).combine_chunks().dictionary_encode().cast(kind)
    plain = kind
    if pa.types.is_dictionary(kind) and keys.null_count and not use_na_sentinel:
        plain = kind.value_type
    if STRING_VIEW is not None and kind == STRING_VIEW():
        plain = pa.large_string()
    given = pd.array(keys.cast(plain), dtype=pd.ArrowDtype(plain))
    codes, uniques = pd.factorize(given, sort=sort, use_na_sentinel=use_na_sentinel)
    if plain != kind:
        uniques = pd.array(pa.array(uniques._pa_array).cast(kind), dtype=pd.ArrowDtype(kind))
    return codes, uniques


def _values(uniques):
    """Uniques as Python values (None where missing): dictionaries compared by their values."""
    return uniques._pa_array.to_pylist() if hasattr(uniques, "_pa_array") else list(uniques)


@pytest.mark.parametrize("sort", [False, True], ids=["appearance", "sorted"])
@pytest.mark.parametrize("with_na", [False, True], ids=["full", "nulls"])
@pytest.mark.parametrize("name", list(POOLS))
def test_factorize_of_arrow_arrays(rng, name, with_na, sort):
    keys = _draw(rng, name, with_na)
    halves = pa.chunked_array([keys[:13], keys[13:]])  # chunks that start inside their buffers
    for given in (keys, halves, keys[7:]):
        for sentinel in (True, False):
            expected_codes, expected = _pandas(pa.chunked_array([given]), sort, sentinel)
            codes, uniques = orza_hash.factorize(given, sort=sort, use_na_sentinel=sentinel)
            np.testing.assert_array_equal(codes, expected_codes)
            assert codes.dtype == np.int64
            assert type(uniques) is type(expected) and uniques.dtype == expected.dtype
            assert _values(uniques) == _values(expected)


def test_dictionary_keys_are_its_values(rng):
    """A dictionary with repeated and unused entries: its keys are the values (pandas' answer
    for the decoded keys), the uniques in the dictionary's own type."""
    dictionary = pa.array(["z", "x", "y", "z", "w"])
    indices = pa.array([3, 1, None, 0, 1, 3])
    keys = pa.DictionaryArray.from_arrays(indices, dictionary)
    for sort in (False, True):
        codes, uniques = orza_hash.factorize(keys, sort=sort)
        theirs = pd.factorize(pd.array(keys.cast(pa.string()), dtype=pd.ArrowDtype(pa.string())),
                              sort=sort)  # fmt: skip
        np.testing.assert_array_equal(codes, theirs[0])
        assert uniques.dtype == pd.ArrowDtype(keys.type)
        assert _values(uniques) == _values(theirs[1])


@pytest.mark.parametrize("kind", [pa.float64(), pa.float32()])
def test_arrow_nan_and_negative_zero_are_keys(kind):
    """pandas keeps NaN apart from null and -0.0 apart from 0.0 in Arrow floats; sorted, -0.0
    and 0.0 keep their order of first appearance and NaN comes last."""
    values = [0.0, None, np.nan, -0.0, 1.5, np.nan, None, -2.0, 0.0, -0.0]
    for keys in (pa.array(values, kind), pa.array(values[::-1], kind)):
        for sort in (False, True):
            for sentinel in (True, False):
                codes, uniques = orza_hash.factorize(keys, sort=sort, use_na_sentinel=sentinel)
                expected_codes, expected = _pandas(keys, sort, sentinel)
                np.testing.assert_array_equal(codes, expected_codes)
                pd.testing.assert_extension_array_equal(uniques, expected)
                signs = [np.signbit(v) for v in _values(uniques) if v == 0]
                assert signs == [np.signbit(v) for v in _values(expected) if v == 0]


def test_arrow_nan_refused_where_not_taken():
    for keys in ([1.0, np.nan], [1.0, -0.0]):
        frame = pd.DataFrame({"k": pd.array(pa.array(keys), dtype=pd.ArrowDtype(pa.float64()))})
        frame["v"] = [1.0, 2.0]
        _refused_but_by_factorize(frame)


def _refused_but_by_factorize(frame):
    with pytest.raises(TypeError, match="'k' holds Arrow floats with NaN or -0.0"):
        orza_hash.groupby_agg(frame, "k", {"v": ["sum"]})
    with pytest.raises(TypeError, match="'k' holds Arrow floats with NaN or -0.0"):
        orza_hash.merge(frame, frame, on="k")
    with pytest.raises(TypeError, match="keys hold Arrow floats with NaN or -0.0"):
        orza_hash.HashTable(frame["k"].array)
    codes, _ = orza_hash.factorize(frame["k"])
    np.testing.assert_array_equal(codes, pd.factorize(frame["k"])[0])


def test_arrow_keys_refused_by_type():
    with pytest.raises(TypeError, match="keys have dtype list"):
        orza_hash.factorize(pa.array([[1], [2]]))
    with pytest.raises(TypeError, match="keys"):  # a scalar, as for any other scalar
        orza_hash.factorize(pa.scalar(1))
