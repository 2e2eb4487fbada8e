"""The key domains of the tables: which integers a table holds and the words it holds them as.

A table is built in one of three domains, chosen from its build keys:

- ``U32``: every key fits 0 .. 2**32 - 1. The table holds 32-bit keys (smaller and faster),
  word = key. Keys of any integer dtype whose values all fit take this domain.
- ``I64``: the keys do not fit and their dtype is signed. The table holds 64-bit keys of the
  int64 range, word = key XOR 2**63, so that the words ascend as the keys do (a multivalue
  table's ascending key list is then in int64 order).
- ``U64``: the keys do not fit and their dtype is unsigned (uint64). The table holds 64-bit
  keys of the uint64 range, word = key.

Queries are mapped into the table's domain; a query outside it (a negative one for ``U32`` and
``U64``, one above 2**32 - 1 for ``U32``, one above 2**63 - 1 for ``I64``) is given the
domain's reserved word, which no table stores, and so is answered absent: never refused, never
a wrapped match. The reserved word (all ones) is one key of each domain that the library cannot
store (4294967295, 2**63 - 1 and 2**64 - 1): the tables keep its values beside them.
"""

from typing import Any

import numpy as np

from . import _core

U32, I64, U64 = "u32", "i64", "u64"

RESERVED_KEY = {U32: 0xFFFFFFFF, I64: 2**63 - 1, U64: 2**64 - 1}
# The dtype of a table's keys as its accessors give them.
KEY_DTYPE = {U32: np.dtype(np.uint32), I64: np.dtype(np.int64), U64: np.dtype(np.uint64)}
_CORE_DOMAIN = {I64: _core.KeyDomain.SIGNED, U64: _core.KeyDomain.UNSIGNED}
_TOP_BIT = np.uint64(2**63)


def key_bits(domain: str) -> int:
    """The width of the keys of a table of `domain`."""
    return 32 if domain == U32 else 64


def wide_domain_of(dtype: np.dtype) -> str:
    """The 64-bit domain of keys of `dtype` that do not fit 32-bit words."""
    return I64 if np.dtype(dtype).kind == "i" else U64


def stage(flat: np.ndarray, role: Any, domain: Any) -> tuple:
    """``(domain, words, holds_reserved)`` of a one-dimensional host integer array.

    Keys with `domain` None take the domain their values need (module docstring); keys given a
    domain must lie in it. Queries are mapped into `domain` (outside: the reserved word)."""
    keys = role == _core.Role.KEYS
    if domain is None or domain == U32:
        words, reserved, outside = _core.stage_keys(flat, role)
        if not outside or not keys:
            return U32, words, reserved
        if domain == U32:
            raise ValueError("orza_hash: keys outside 0 .. 4294967295 given to a 32-bit table")
        domain = wide_domain_of(flat.dtype)
    words, reserved, outside = _core.stage64(flat, _CORE_DOMAIN[domain])
    if outside and keys:
        raise ValueError(f"orza_hash: keys outside the table's {KEY_DTYPE[domain]} range")
    return domain, words, reserved


def reserved_mask(flat: Any, domain: str, xp: Any = np) -> Any:
    """A bool array, True where an element is the domain's reserved key (compared by value, so
    that a query outside the domain never matches it)."""
    key = RESERVED_KEY[domain]
    dtype = np.dtype(flat.dtype)
    if dtype.kind not in "iu" or np.iinfo(dtype).max < key:
        return xp.zeros(flat.shape, dtype=bool)
    return flat == xp.asarray(key, dtype=dtype)


def decode(words: Any, domain: str, xp: Any = np) -> Any:
    """The keys of a table's words (uint64 words of a 64-bit domain decoded in place)."""
    if domain == I64:
        words ^= xp.uint64(_TOP_BIT)
        return words.view(xp.int64)
    return words


def new_table(kind: Any, entry_count: int, space_usage: float, domain: str) -> Any:
    """A `_core.Table` of `kind` for keys of `domain` (64-bit keys outside ``U32``)."""
    if domain == U32:
        return _core.Table(kind, entry_count, space_usage)
    return _core.Table(kind, entry_count, space_usage, key_bits=64)
