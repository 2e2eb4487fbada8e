"""Arrays in and out of the tables.

The tables take 32-bit words in device memory (and 64-bit words for keys that do not fit 32
bits: see _key_domains). `prepare` turns what a caller passes into such words: host arrays
(NumPy, lists, anything `numpy.asarray` takes) are checked and converted in one pass into a
device array; on the cuda backend, device arrays (CuPy, PyTorch, Numba: DLPack
or ``__cuda_array_interface__``) of 32-bit integers are used in place. Results come back in the
caller's kind of array: NumPy for host input, CuPy for device input (PyTorch for PyTorch input).
"""

from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _core, _key_domains

ROLE_NAMES = {_core.Role.KEYS: "keys", _core.Role.VALUES: "values", _core.Role.QUERIES: "queries"}
NOT_FOUND = _core.NOT_FOUND
_DLPACK_CUDA_DEVICES = (2, 13)  # kDLCUDA, kDLCUDAManaged


@dataclass
class Prepared:
    """An input made ready for the tables."""

    words: Any  # _core.Words (32-bit) or _core.Words64: the elements in device memory
    flat: Any  # the elements as a one-dimensional array of the caller's namespace
    shape: tuple  # the caller's shape, which element-wise results take
    dtype: Any  # the caller's dtype
    xp: Any  # numpy, or cupy for device arrays
    framework: str  # "numpy", "cupy" or "torch": what results are handed back as
    # Some element is the reserved key of the words' domain (0xFFFFFFFF for 32-bit words).
    holds_not_found: bool = False
    domain: str = _key_domains.U32  # the key domain of the words (keys and queries)

    @property
    def size(self):
        return len(self.words)

    @property
    def on_host(self):
        return self.xp is np

    def result(self, words, columns=1, shape=None):
        """The words (moved out of `words`) as an array of the caller's namespace, in `shape`
        (the caller's by default) with `columns` columns."""
        shape = self.shape if shape is None else shape
        if self.on_host:
            array = _core.to_numpy(words, columns)
        else:
            array = _core.to_cupy(words, columns)
        return array.reshape(shape + ((columns,) if columns > 1 else ()))

    def keys_result(self, words, domain, size):
        """A table's key words (moved out of `words`) as the keys of `domain`, `size` of them,
        in the caller's namespace."""
        if self.on_host:
            array = _core.to_numpy(words)
        else:
            array = _core.to_cupy(words)
        return _key_domains.decode(array.reshape((size,)), domain, self.xp)

    def reserved(self):
        """A bool array of the flat elements, True where one is the reserved key of the words'
        domain (all False when none is)."""
        if not self.holds_not_found:
            return self.xp.zeros(self.flat.shape, dtype=bool)
        return _key_domains.reserved_mask(self.flat, self.domain, self.xp)

    def empty(self, shape=None, dtype=np.uint32):
        return self.xp.empty(self.shape if shape is None else shape, dtype=dtype)

    def export(self, array):
        """The array as the caller's framework holds it (no copy)."""
        if array is None or self.framework != "torch":
            return array
        import torch

        return torch.from_dlpack(array)


# Smaller outputs come from NumPy: malloc keeps such blocks and gives them out again itself.
_REUSED_BYTES = _core.REUSED_OUTPUT_BYTES


def empty(count: int, dtype: Any) -> np.ndarray:
    """An uninitialised NumPy array of `count` elements, for an output that each call makes
    anew: on the host backend a large one is taken from memory that the next array of the same
    size reuses without page faults, where NumPy's could come fresh from the system."""
    dtype = np.dtype(dtype)
    if count * dtype.itemsize < _REUSED_BYTES:
        return np.empty(count, dtype=dtype)
    return _core.empty(count, dtype.kind, dtype.itemsize)


# Elements of one piece of a long gather: Python runs signal handlers between pieces, so Ctrl-C
# stops a gather of hundreds of megabytes (seconds of page faults on a small machine) at once.
_PIECE = 1 << 21


def take(flat: np.ndarray, positions: np.ndarray) -> np.ndarray:
    """``flat[positions]`` in an array of `empty`."""
    if positions.size * flat.itemsize < _REUSED_BYTES:
        return flat[positions]
    out = empty(positions.size, flat.dtype)
    for start in range(0, positions.size, _PIECE):
        stop = start + _PIECE
        np.take(flat, positions[start:stop], out=out[start:stop])
    return out


def is_device_array(obj):
    if hasattr(obj, "__cuda_array_interface__"):
        return True
    device = getattr(obj, "__dlpack_device__", None)
    if device is None:
        return False
    try:
        return device()[0] in _DLPACK_CUDA_DEVICES
    except Exception:  # an object that offers the method but not for this array
        return False


def prepare(obj, role, *, one_dimensional=False, domain=None):
    """The input as a Prepared, or TypeError / ValueError that names the role and the element.

    A scalar is refused (TypeError); with `one_dimensional`, so is an array of two or more
    dimensions (ValueError). pandas Series, Index and nullable integer arrays are taken as the
    NumPy arrays they hold; missing values are refused (only factorize codes them). Keys and
    queries are staged in the key `domain` (keys without one take the domain they need; queries
    without one are of 32-bit keys), values as 32-bit words."""
    if is_device_array(obj):
        if _core.backend != "cuda":
            raise TypeError(
                f"orza_hash: {ROLE_NAMES[role]} are a GPU array, but this orza_hash was built for "
                "the host backend (no GPU answered when it was built): pass a NumPy array"
            )
        from . import _device

        prepared = _device.prepare(obj, role, domain)
        check_dimensions(len(prepared.shape), role, one_dimensional)
        return prepared
    data, missing = split_missing(obj, role)
    if missing is not None and missing.any():
        raise ValueError(
            f"orza_hash: {ROLE_NAMES[role]} hold missing values at "
            f"{int(np.argmax(missing.reshape(-1)))} and more: only factorize codes them (-1)"
        )
    return prepare_host(data, role, one_dimensional, domain)


def split_missing(obj, role):
    """(a NumPy array of the elements, a bool mask of the missing ones or None): pandas Series,
    Index and nullable arrays (their values and NA mask), NumPy masked arrays, or anything
    `numpy.asarray` takes."""
    if isinstance(obj, np.ma.MaskedArray):
        mask = np.ma.getmask(obj)
        data = np.ma.getdata(obj)
        return data, (None if mask is np.ma.nomask else np.broadcast_to(mask, data.shape))
    module = type(obj).__module__
    if module.startswith("pandas"):
        array = getattr(obj, "array", obj)  # Series and Index hold an extension array
        data = getattr(array, "_data", None)
        mask = getattr(array, "_mask", None)
        if isinstance(data, np.ndarray) and isinstance(mask, np.ndarray):
            return data, mask  # a nullable integer (masked) array
        if hasattr(array, "to_numpy") and getattr(array, "dtype", None) is not None:
            dtype = np.dtype(getattr(array.dtype, "numpy_dtype", np.dtype("O")))
            if dtype.kind in "iu":  # e.g. an Arrow-backed integer array without nulls
                missing = np.asarray(array.isna()) if hasattr(array, "isna") else None
                if missing is not None and missing.any():
                    return np.asarray(array.fillna(0).to_numpy(dtype=dtype)), missing
                return np.asarray(array.to_numpy(dtype=dtype)), None
    return _as_numpy(obj, role), None


def _as_numpy(obj, role):
    try:
        return np.asarray(obj)
    except Exception as error:
        raise TypeError(
            f"orza_hash: {ROLE_NAMES[role]} must be an array of integers, not {type(obj).__name__}"
        ) from error


def check_dimensions(ndim, role, one_dimensional):
    name = ROLE_NAMES[role]
    if ndim == 0:
        raise TypeError(
            f"orza_hash: {name} must be an array of integers, not a scalar "
            f"(wrap one key in a list: [key])"
        )
    if one_dimensional and ndim > 1:
        raise ValueError(f"orza_hash: {name} must be one-dimensional, not of {ndim} dimensions")


def integer_dtype_or_raise(dtype, size, role):
    """Refuses dtypes whose values are not integers (an empty array of any number type is
    accepted: it holds nothing to lose)."""
    if dtype.kind in "iu":
        return
    if size == 0 and dtype.kind in "biuf":
        return
    name = ROLE_NAMES[role]
    if dtype.kind == "f":
        raise TypeError(
            f"orza_hash: {name} must be integers, not {dtype}: floats are not converted "
            f"(if they hold whole numbers, convert them with .astype(numpy.uint32))"
        )
    raise TypeError(f"orza_hash: {name} must be integers, not {dtype}")


def checked_host(array, role, one_dimensional=False):
    """(the NumPy array, its elements as a native one-dimensional array that the module reads)
    of an array that `split_missing` gave; TypeError / ValueError as `prepare` refuses."""
    array = _as_numpy(array, role)
    check_dimensions(array.ndim, role, one_dimensional)
    integer_dtype_or_raise(array.dtype, array.size, role)
    flat = array.reshape(-1)
    if array.size == 0:
        flat = np.empty(0, dtype=np.uint32)
    elif not flat.dtype.isnative:
        flat = flat.astype(flat.dtype.newbyteorder("="))
    elif flat.strides[0] <= 0 or flat.strides[0] % flat.itemsize != 0:
        # Strides of no whole number of elements (a field of a packed record array) have no
        # DLPack description: such arrays are copied, as reversed and broadcast ones are.
        flat = np.ascontiguousarray(flat)
    return array, flat


def prepare_host(array, role, one_dimensional=False, domain=None):
    """`prepare` of an array that `split_missing` gave, with nothing missing."""
    array, flat = checked_host(array, role, one_dimensional)
    return stage_host(array, flat, role, domain)


def stage_host(array, flat, role, domain=None):
    """`prepare_host` of what `checked_host` gave."""
    if role == _core.Role.VALUES:
        words, holds_not_found = _core.stage(flat, role)
        domain = _key_domains.U32
    else:
        domain, words, holds_not_found = _key_domains.stage(flat, role, domain)
    return Prepared(words, flat, array.shape, array.dtype, np, "numpy", holds_not_found, domain)


def host_like():
    """A Prepared that hands results back as NumPy arrays (for tables built from nothing)."""
    return Prepared(None, None, (0,), np.dtype(np.uint32), np, "numpy")


def positions(count, like):
    """The row positions 0 .. count-1, prepared as values beside the keys `like`."""
    words = _core.positions(count)
    return Prepared(words, None, (count,), np.dtype(np.uint32), like.xp, like.framework)


def check_fill(fill_value):
    """(fill as an int, whether results need int64 to hold it)."""
    if isinstance(fill_value, (bool, np.bool_)) or not isinstance(fill_value, (int, np.integer)):
        raise TypeError(
            f"orza_hash: fill_value must be an integer, not {type(fill_value).__name__}"
        )
    fill = int(fill_value)
    if 0 <= fill <= NOT_FOUND:
        return fill, False
    if -(2**63) <= fill < 0:
        return fill, True
    raise ValueError(f"orza_hash: fill_value {fill} fits neither uint32 results nor int64 results")


def same_length(keys, values):
    if keys.size != values.size:
        raise ValueError(
            f"orza_hash: keys and values must be as long as each other, not {keys.size:,} keys "
            f"and {values.size:,} values"
        )
    if keys.xp is not values.xp:
        raise TypeError("orza_hash: keys and values must both be host arrays or both GPU arrays")
