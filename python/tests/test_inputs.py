"""What the package takes and what it refuses, with the error each refusal raises."""

import numpy as np
import pandas as pd
import pytest

import orza_hash

# Every way keys enter a table; each builds from `keys` (and values of the same length).
BUILDERS = {
    "HashTable": lambda keys: orza_hash.HashTable(keys, np.zeros(np.size(keys), np.uint32)),
    "factorize": lambda keys: orza_hash.factorize(keys),
    "MultiTable": lambda keys: orza_hash.MultiTable(keys, np.zeros(np.size(keys), np.uint32)),
}


@pytest.mark.parametrize("build", BUILDERS.values(), ids=BUILDERS.keys())
@pytest.mark.parametrize(
    "keys, error, message",
    [
        (np.array([1 + 2j]), TypeError, "complex128"),
        (7, TypeError, "not a scalar"),
        (np.uint32(7), TypeError, "not a scalar"),
        (np.zeros((2, 2), dtype=np.uint32), ValueError, "must be one-dimensional"),
    ],
)
def test_refused_keys(build, keys, error, message):
    with pytest.raises(error, match=message):
        build(keys)


@pytest.mark.parametrize("build", [BUILDERS["HashTable"], BUILDERS["MultiTable"]])
@pytest.mark.parametrize(
    "keys, message",
    [
        (np.array([1, "a"], dtype=object), "keys of dtype object holds mixed-integer values"),
        (np.array([1.5, None, b"x"], dtype=object), "keys of dtype object holds mixed values"),
        (pd.array([b"x", b"y"], dtype="binary[pyarrow]"), "keys have dtype binary"),
    ],
)
def test_tables_refuse_keys_of_no_key_dtype(build, keys, message):
    # Floats, bools, times, categoricals and strings are keys (through the key layer); objects
    # of mixed kinds are not.
    with pytest.raises(TypeError, match=message):
        build(keys)


@pytest.mark.parametrize(
    "dtype", [np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64]
)
def test_lossless_conversions_from_every_integer_dtype(dtype):
    top = min(np.iinfo(dtype).max, 0xFFFFFFFE)
    keys = np.array([0, 1, top], dtype=dtype)
    table = orza_hash.HashTable(keys, keys)
    np.testing.assert_array_equal(table.lookup(keys), [0, 1, top])
    np.testing.assert_array_equal(table.lookup(np.array([top], dtype=dtype)), [top])


@pytest.mark.parametrize("build", BUILDERS.values(), ids=BUILDERS.keys())
@pytest.mark.parametrize(
    "keys",
    [
        np.array([5, 2**32 + 5], dtype=np.int64),
        np.array([5, -1], dtype=np.int32),
        np.array([2**32], dtype=np.int64),
        np.array([1, 2**63], dtype=np.uint64),
        np.array([-(2**63)], dtype=np.int64),
    ],
    ids=repr,
)
def test_keys_beyond_32_bits_are_taken(build, keys):
    # Keys that 32-bit words cannot hold go to a table of 64-bit keys instead of a refusal.
    build(keys)


def test_values_and_queries_have_their_own_ranges():
    table = orza_hash.HashTable([1, 2], np.array([0xFFFFFFFF, 0], dtype=np.int64))
    # 0xFFFFFFFF is a value like any other, and a query for it simply misses.
    np.testing.assert_array_equal(table.lookup([1, 0xFFFFFFFF], fill_value=-1), [0xFFFFFFFF, -1])
    with pytest.raises(ValueError, match=r"values\[0\] is -2"):
        orza_hash.HashTable([1], [-2])
    with pytest.raises(ValueError, match=r"values\[0\] is 4294967296"):
        orza_hash.MultiTable([1], [2**32])
    with pytest.raises(ValueError, match=r"values\[1\] is 4294967296"):
        orza_hash.HashTable([1, 2**40], [0, 2**32])
    # A query that no key of the table can equal is absent, not refused and not wrapped.
    for queries in ([1, -3, 2**32 + 1], np.array([2**32 + 2, 2**64 - 1, 1], dtype=np.uint64)):
        found = table.lookup(queries, return_found=True)[1]
        np.testing.assert_array_equal(found, np.asarray(queries) == 1)
    # Queries of another dtype compare as Index.get_indexer compares them: 1.0 is 1.
    np.testing.assert_array_equal(table.lookup([1.5, 1.0], fill_value=-1), [-1, 0xFFFFFFFF])


def test_keys_and_values_of_different_lengths():
    for make in (orza_hash.HashTable, orza_hash.MultiTable):
        with pytest.raises(ValueError, match="not 3 keys and 2 values"):
            make([1, 2, 3], [1, 2])
    with pytest.raises(TypeError, match="values were given without keys"):
        orza_hash.HashTable(values=[1])


@pytest.mark.parametrize("space_usage", [1.0, 1.02, 1.0299, 0, -1, float("nan"), float("inf")])
def test_refused_space_usages(space_usage):
    for make in (orza_hash.HashTable, orza_hash.MultiTable):
        with pytest.raises(
            ValueError, match="space_usage must be a finite number of at least 1.03"
        ):
            make([1], space_usage=space_usage)
    with pytest.raises(TypeError, match="space_usage must be a number"):
        orza_hash.HashTable([1], space_usage="big")


@pytest.mark.parametrize(
    "fill, error",
    [
        (1.5, TypeError),
        (True, TypeError),
        ("x", TypeError),
        (2**32, ValueError),
        (-(2**63) - 1, ValueError),
    ],
)
def test_refused_fill_values(fill, error):
    with pytest.raises(error, match="fill_value"):
        orza_hash.HashTable([1], [1]).lookup([1], fill_value=fill)


def test_the_least_space_usage_is_accepted():
    # 1.03 is 1.0299999713897705 in single precision, the library's own value of it.
    for make in (orza_hash.HashTable, orza_hash.MultiTable):
        assert make([1, 2, 3], space_usage=1.03).space_usage == pytest.approx(1.03)
    assert orza_hash.factorize([1, 2, 1], space_usage=1.03)[0].tolist() == [0, 1, 0]


def test_strided_reversed_and_byte_swapped_arrays():
    base = np.arange(10, 30, dtype=np.int64)
    for keys in (base[::2], base[::-1], base.astype(">u4"), np.asfortranarray(base)[::3]):
        flat = np.asarray(keys).reshape(-1)
        table = orza_hash.HashTable(keys, keys)
        np.testing.assert_array_equal(table.lookup(flat), flat)
        codes, uniques = orza_hash.factorize(keys)
        np.testing.assert_array_equal(uniques[codes], keys)
    grid = base.reshape(4, 5)
    np.testing.assert_array_equal(
        orza_hash.HashTable(base).lookup(np.asfortranarray(grid)), grid - 10
    )


def _packed_field(values, dtype):
    """The field `b` of a packed record array (stride 1 + itemsize, an odd number of bytes)."""
    records = np.zeros(len(values), dtype=np.dtype([("a", "u1"), ("b", dtype)]))
    records["b"] = values
    return records["b"]


def _stride_5_words(values):
    """uint32 words 5 bytes apart over a byte buffer."""
    buffer = np.zeros(len(values) * 5 + 3, dtype=np.uint8)
    words = np.ndarray((len(values),), dtype=np.uint32, buffer=buffer, strides=(5,))
    words[:] = values
    return words


ODD_STRIDES = {
    "packed uint32 field": lambda v: _packed_field(v, "<u4"),
    "packed big-endian int64 field": lambda v: _packed_field(v, ">i8"),
    "uint32 every 5 bytes": _stride_5_words,
    "uint8 every 5 bytes": lambda v: np.repeat(v.astype(np.uint8), 5)[::5],
}


@pytest.mark.parametrize("make", ODD_STRIDES.values(), ids=ODD_STRIDES.keys())
@pytest.mark.parametrize("count", [7, 300_000])
def test_arrays_of_odd_strides_are_copied_and_used(make, count):
    values = np.random.default_rng(count).integers(0, 200, count).astype(np.int64)
    keys = make(values)
    assert keys.strides[0] % keys.itemsize != 0 or keys.itemsize == 1
    codes, uniques = orza_hash.factorize(keys)
    expected_codes, expected_uniques = pd.factorize(np.asarray(keys, dtype=np.int64))
    np.testing.assert_array_equal(codes, expected_codes)
    np.testing.assert_array_equal(uniques, expected_uniques)
    table = orza_hash.HashTable(expected_uniques, np.arange(len(expected_uniques)))
    np.testing.assert_array_equal(table.lookup(keys), expected_codes)


def test_a_refused_build_keeps_the_table():
    for keys in ([5, 6], [-5, 2**40]):
        table = orza_hash.HashTable(keys, [10, 20])
        refused = [([3, 2**32], [1, 2**32]), ([3, -1], [-1, 2]), ([3.0, 4.0], [1, 2, 3])]
        refused += [(["a", "b"], [1, -2]), (np.array([1, "a"], dtype=object), [1, 2])]
        refused += [([[3, 4]], [1, 2]), ([2**63, 2**64 - 1], [1, 2, 3])]
        for refused_keys, values in refused:
            with pytest.raises((ValueError, TypeError)):
                table.build(refused_keys, values)
            np.testing.assert_array_equal(table.lookup(keys + [3], fill_value=0), [10, 20, 0])


class _GpuArray:
    """Stands for a CuPy, PyTorch or Numba array in GPU memory."""

    __cuda_array_interface__ = {"shape": (2,), "typestr": "<u4", "data": (0, False), "version": 3}


class _DlpackGpuArray:
    def __dlpack_device__(self):
        return (2, 0)


@pytest.mark.skipif(orza_hash.backend != "host", reason="the host backend takes no GPU arrays")
@pytest.mark.parametrize(
    "array", [_GpuArray(), _DlpackGpuArray()], ids=["cuda_array_interface", "dlpack"]
)
def test_gpu_arrays_are_refused_by_the_host_backend(array):
    with pytest.raises(
        TypeError, match="GPU array, but this orza_hash was built for the host backend"
    ):
        orza_hash.factorize(array)
    with pytest.raises(TypeError, match="queries are a GPU array"):
        orza_hash.HashTable([1]).lookup(array)


def test_the_package_names_its_backend_and_constant():
    assert orza_hash.backend in ("host", "cuda")
    assert orza_hash.NOT_FOUND == 0xFFFFFFFF
    assert issubclass(orza_hash.BuildError, RuntimeError)
