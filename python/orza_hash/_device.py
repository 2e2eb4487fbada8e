"""Device arrays on the cuda backend, handled through CuPy.

PyTorch tensors and Numba arrays are viewed as CuPy arrays without a copy (DLPack or
``__cuda_array_interface__``); results go back to PyTorch through DLPack. Contiguous 32-bit
integer arrays whose values need no conversion are handed to the tables in place; any other
integer array is checked on the device and converted into a new uint32 array, or, for keys
that do not fit 32 bits (and queries of a table of 64-bit keys), into the uint64 words of the
key domain (see _key_domains).
"""

import numpy as np

from . import _core, _key_domains
from ._arrays import NOT_FOUND, ROLE_NAMES, Prepared, integer_dtype_or_raise


def _cupy():
    try:
        import cupy
    except ImportError:
        raise TypeError(
            "orza_hash: GPU arrays are handled through CuPy, which is not installed "
            f"(pip install cupy-cuda{_core.cuda_major}x, the wheel of this build's CUDA)"
        ) from None
    return cupy


def _as_cupy(obj, cupy):
    module = type(obj).__module__.split(".")[0]
    if module == "cupy":
        return obj, "cupy"
    if module == "torch":
        return cupy.from_dlpack(obj.detach()), "torch"
    if hasattr(obj, "__cuda_array_interface__"):
        return cupy.asarray(obj), "cupy"
    return cupy.from_dlpack(obj), "cupy"


def _first(mask, cupy) -> int:
    return int(cupy.argmax(mask))


def prepare(obj, role, domain=None):
    """The device array as a Prepared, checked and mapped as `_arrays.prepare_host` maps a host
    array: keys take the key domain they need (or `domain`), queries are mapped into `domain`
    (outside: the reserved word), values must fit 32-bit words."""
    cupy = _cupy()
    array, framework = _as_cupy(obj, cupy)
    dtype = np.dtype(array.dtype)
    integer_dtype_or_raise(dtype, array.size, role)
    flat = array.reshape(-1)
    name = ROLE_NAMES[role]
    if array.size == 0:
        flat = cupy.empty(0, dtype=cupy.uint32)
    # Compared only where the dtype can hold the bound, so that no scalar overflows it.
    out_of_range = None
    if flat.size and dtype.kind == "i":
        out_of_range = flat < 0
    if flat.size and dtype.itemsize > 4:
        above = flat > NOT_FOUND
        out_of_range = above if out_of_range is None else out_of_range | above
    outside = out_of_range is not None and bool(out_of_range.any())
    if outside and role == _core.Role.KEYS and domain is None:
        domain = _key_domains.wide_domain_of(dtype)
    if domain is not None and domain != _key_domains.U32:
        return _prepare_wide(flat, array, dtype, framework, role, domain, cupy)
    if outside and role != _core.Role.QUERIES:
        i = _first(out_of_range, cupy)
        raise ValueError(
            f"orza_hash: {name} must be integers from 0 to 4294967295, which 32-bit words "
            f"hold exactly, but {name}[{i}] is {int(flat[i])}"
        )
    holds_not_found = False
    can_hold_all_ones = dtype.itemsize == 8 or (dtype.kind == "u" and dtype.itemsize == 4)
    if flat.size and can_hold_all_ones:
        holds_not_found = bool((flat == NOT_FOUND).any())
    words = flat
    if outside:  # queries outside the table's keys: the word that no table stores
        words = cupy.where(out_of_range, cupy.uint32(NOT_FOUND), flat.astype(cupy.uint32))
    if words.dtype != cupy.uint32 or not words.flags.c_contiguous:
        words = cupy.ascontiguousarray(words.astype(cupy.uint32))
    flat = words if not outside else flat
    device_words = _core.borrow(words) if words.size else _core.positions(0)
    return Prepared(
        device_words, flat, tuple(array.shape), dtype, cupy, framework, holds_not_found
    )


def _prepare_wide(flat, array, dtype, framework, role, domain, cupy):
    """`prepare` in a 64-bit key domain: the words computed on the device."""
    if flat.size == 0:
        flat = cupy.empty(0, dtype=cupy.uint64)
    outside = None
    if domain == _key_domains.I64:
        if dtype.kind == "u" and dtype.itemsize == 8:
            outside = flat > cupy.uint64(2**63 - 1)
        words = flat.astype(cupy.int64).view(cupy.uint64) ^ cupy.uint64(2**63)
    else:
        if dtype.kind == "i":
            outside = flat < 0
        words = flat.astype(cupy.uint64)
    all_ones = cupy.uint64(2**64 - 1)
    reserved = words == all_ones
    if outside is not None and bool(outside.any()):
        if role == _core.Role.KEYS:
            raise ValueError(f"orza_hash: keys outside the table's {domain} range")
        words = cupy.where(outside, all_ones, words)
        reserved &= ~outside
    holds_reserved = bool(reserved.any()) if words.size else False
    words = cupy.ascontiguousarray(words)
    device_words = _core.borrow64(words) if words.size else _core.stage64(
        np.empty(0, dtype=np.uint64), _core.KeyDomain.UNSIGNED
    )[0]
    return Prepared(
        device_words, flat, tuple(array.shape), dtype, cupy, framework, holds_reserved, domain
    )


def finish_lookup(results, fill, wide, want_found):
    """Absent entries of device lookup results set to `fill`; (results, found or None)."""
    import cupy

    found = results != NOT_FOUND
    if wide:
        out = cupy.where(found, results.astype(cupy.int64), cupy.int64(fill))
    elif fill != NOT_FOUND:
        out = cupy.where(found, results, cupy.uint32(fill))
    else:
        out = results
    return out, (found if want_found else None)
