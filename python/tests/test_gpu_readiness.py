"""What a first GPU run needs of the package, tried on the host backend: device results handed
over only once the work that writes them has run (checked under the strict host runtime, which
queues that work as a GPU does), managed and device DLPack arrays of the current device used in
place, and the CuPy wheel of the build's CUDA named when CuPy is missing."""

import ctypes
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from orza_hash import _arrays, _core, _device


def run_strict(source: str) -> subprocess.CompletedProcess:
    """Runs `source` in a child interpreter under the strict host runtime."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)],
        capture_output=True,
        text=True,
        timeout=300,
        env=dict(os.environ, ORZA_HOST_STRICT="1"),
    )


@pytest.mark.skipif(_core.backend != "host", reason="the strict runtime is the host backend's")
def test_keys_and_values_are_handed_over_once_their_copies_have_run():
    # A multivalue table's keys and values are device-to-device copies, which the strict runtime
    # leaves queued until something waits for the default stream.
    result = run_strict(
        """
        import numpy as np, orza_hash
        keys = np.repeat(np.arange(1, 3001, dtype=np.uint32), 3)[::-1].copy()
        positions = np.arange(keys.size, dtype=np.uint32)
        table = orza_hash.MultiTable(keys, positions)
        distinct, values = table.keys, table.values
        assert distinct.tolist() == list(range(1, 3001)), distinct[:8]
        assert sorted(values.tolist()) == positions.tolist(), values[:8]
        assert keys[values].tolist() == np.repeat(distinct, 3).tolist(), "grouped by key"
        codes, uniques = orza_hash.factorize(keys)
        assert uniques.tolist() == list(range(3000, 0, -1)), uniques[:8]
        print("handed over whole")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "handed over whole"


class _DLDevice(ctypes.Structure):
    _fields_ = [("device_type", ctypes.c_int32), ("device_id", ctypes.c_int32)]


class _DLDataType(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint8), ("bits", ctypes.c_uint8), ("lanes", ctypes.c_uint16)]


class _DLTensor(ctypes.Structure):
    _fields_ = [
        ("data", ctypes.c_void_p),
        ("device", _DLDevice),
        ("ndim", ctypes.c_int32),
        ("dtype", _DLDataType),
        ("shape", ctypes.POINTER(ctypes.c_int64)),
        ("strides", ctypes.POINTER(ctypes.c_int64)),
        ("byte_offset", ctypes.c_uint64),
    ]


class _DLManagedTensor(ctypes.Structure):
    _fields_ = [
        ("dl_tensor", _DLTensor),
        ("manager_ctx", ctypes.c_void_p),
        ("deleter", ctypes.c_void_p),
    ]


_CPU, _CUDA, _CUDA_MANAGED = 1, 2, 13
_INT, _UINT, _FLOAT = 0, 1, 2


class DlpackArray:
    """Memory handed over through DLPack as an array of another device, as CuPy, PyTorch or
    Numba hand over GPU memory: `memory`'s buffer, described as `device` and `dtype`."""

    def __init__(self, memory: np.ndarray, device: tuple, dtype: tuple, count: int):
        self._memory = memory
        self._shape = (ctypes.c_int64 * 1)(count)
        self._tensor = _DLManagedTensor()
        tensor = self._tensor.dl_tensor
        tensor.data = memory.ctypes.data
        tensor.device = _DLDevice(*device)
        tensor.ndim = 1
        tensor.dtype = _DLDataType(dtype[0], dtype[1], 1)
        tensor.shape = self._shape
        self._device = device

    def __dlpack_device__(self) -> tuple:
        return self._device

    def __dlpack__(self, **kwargs: object) -> object:
        new_capsule = ctypes.pythonapi.PyCapsule_New
        new_capsule.restype = ctypes.py_object
        new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        return new_capsule(ctypes.addressof(self._tensor), b"dltensor", None)


def _device_memory(count: int) -> np.ndarray:
    """The words 0 .. count-1 in device memory (on the host backend, a NumPy array holds it)."""
    return _core.to_numpy(_core.positions(count))


@pytest.mark.skipif(_core.backend != "host", reason="device memory from NumPy is the host's")
@pytest.mark.parametrize(
    "device, dtype",
    [((_CUDA_MANAGED, 0), (_UINT, 32)), ((_CUDA, 0), (_UINT, 32)), ((_CUDA, 0), (_INT, 32))],
    ids=["managed", "device", "device int32"],
)
def test_managed_and_device_arrays_of_the_current_device_are_used_in_place(device, dtype):
    memory = _device_memory(5000)
    array = DlpackArray(memory, device, dtype, 5000)
    assert _arrays.is_device_array(array)
    words = _core.borrow(array)
    assert len(words) == 5000
    table = _core.Table(_core.Kind.BASIC, 5000, 1.5)
    assert table.insert(words, words)
    np.testing.assert_array_equal(_core.to_numpy(table.retrieve(words)), memory)


@pytest.mark.skipif(_core.backend != "host", reason="device memory from NumPy is the host's")
@pytest.mark.parametrize(
    "device, dtype, error, message",
    [
        ((_CUDA, 1), (_UINT, 32), ValueError, "on device 1, but orza_hash works on the current"),
        ((_CPU, 0), (_UINT, 32), TypeError, "only CUDA device or managed arrays"),
        ((_CUDA_MANAGED, 0), (_FLOAT, 32), TypeError, "only 32-bit integer device arrays"),
        ((_CUDA, 0), (_UINT, 16), TypeError, "only 32-bit integer device arrays"),
    ],
    ids=["another device", "host", "float32", "uint16"],
)
def test_other_arrays_are_not_used_in_place(device, dtype, error, message):
    array = DlpackArray(_device_memory(64), device, dtype, 64)
    assert _arrays.is_device_array(array) == (device[0] != _CPU)
    with pytest.raises(error, match=message):
        _core.borrow(array)


@pytest.mark.parametrize("major", [12, 13])
def test_the_cupy_hint_names_the_wheel_of_the_builds_cuda(monkeypatch, major):
    monkeypatch.setattr(_core, "cuda_major", major)
    monkeypatch.setitem(sys.modules, "cupy", None)  # import cupy raises ImportError
    with pytest.raises(TypeError, match=f"pip install cupy-cuda{major}x, the wheel of this"):
        _device._cupy()
