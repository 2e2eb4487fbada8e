"""The checks of GPU arrays (cuda backend), run here with NumPy standing in for CuPy: a GPU
array must be refused or converted exactly as the same array in host memory is."""

import sys
import types

import numpy as np
import pytest

from orza_hash import _arrays, _core, _device

KEYS, VALUES, QUERIES = _core.Role.KEYS, _core.Role.VALUES, _core.Role.QUERIES


@pytest.fixture
def numpy_as_cupy(monkeypatch):
    cupy = types.ModuleType("cupy")
    cupy.__getattr__ = lambda name: getattr(np, name)
    monkeypatch.setitem(sys.modules, "cupy", cupy)
    # On the cuda backend the words are the array itself; here they are a copy of it.
    monkeypatch.setattr(
        _core, "borrow", lambda array: _core.stage(array, QUERIES)[0], raising=False
    )
    unsigned = _core.KeyDomain.UNSIGNED
    monkeypatch.setattr(
        _core, "borrow64", lambda array: _core.stage64(array, unsigned)[0], raising=False
    )


def outcome(prepare, array, role):
    try:
        prepared = prepare(array, role)
    except (TypeError, ValueError) as error:
        return type(error), str(error)
    words = _core.to_numpy(prepared.words)
    return words.tolist(), prepared.holds_not_found, prepared.shape


@pytest.mark.parametrize(
    "array",
    [
        np.array([1, 0xFFFFFFFF, 7], dtype=np.uint32),
        np.array([3, 0xFFFFFFFF], dtype=np.int64),
        np.array([0xFFFFFFFF], dtype=np.uint64),
        np.array([5, -1], dtype=np.int32),
        np.array([5, -7], dtype=np.int8),
        np.array([2**32, 1], dtype=np.int64),
        np.array([1, 2**63], dtype=np.uint64),
        np.array([1.0, 2.0]),
        np.array([True]),
        np.array([[1, 2], [3, 4]], dtype=np.uint16),
        np.array([0, 0xFFFFFFFE], dtype=np.uint32),
        np.arange(10, dtype=np.int64)[::3],
        np.empty(0, dtype=np.float64),
    ],
    ids=repr,
)
@pytest.mark.parametrize("role", [KEYS, VALUES, QUERIES], ids=["keys", "values", "queries"])
def test_gpu_arrays_are_checked_as_host_arrays_are(numpy_as_cupy, array, role):
    assert outcome(_device.prepare, array, role) == outcome(_arrays.prepare, array, role)


@pytest.mark.parametrize(
    "array",
    [
        np.array([-5, 2**63 - 1, -(2**63)], dtype=np.int64),
        np.array([2**63, 2**64 - 1, 3], dtype=np.uint64),
        np.array([7, -1], dtype=np.int8),
    ],
    ids=repr,
)
@pytest.mark.parametrize("domain", ["i64", "u64"])
def test_gpu_queries_of_64_bit_tables_are_mapped_as_host_ones(numpy_as_cupy, array, domain):
    def outcome_in(prepare):
        prepared = prepare(array, QUERIES, domain=domain)
        return _core.to_numpy(prepared.words).tolist(), prepared.holds_not_found, prepared.domain

    assert outcome_in(_device.prepare) == outcome_in(_arrays.prepare)


@pytest.mark.parametrize("fill, wide", [(0xFFFFFFFF, False), (9, False), (-1, True)])
def test_gpu_lookup_results_are_finished_as_host_ones(numpy_as_cupy, fill, wide):
    results = np.array([4, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFE], dtype=np.uint32)
    host = results.copy()
    host_wide = np.empty(host.size, dtype=np.int64) if wide else None
    host_found = np.empty(host.size, dtype=bool)
    _core.finish_lookup(host, fill, host_wide, host_found)
    out, found = _device.finish_lookup(results.copy(), fill, wide, True)
    np.testing.assert_array_equal(out, host_wide if wide else host)
    assert out.dtype == (np.int64 if wide else np.uint32)
    np.testing.assert_array_equal(found, host_found)
