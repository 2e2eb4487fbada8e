"""The kinds of key the Python benchmarks draw: distinct keys of each, and rows made of them.

- ``uint32``: random uint32 values; ``int64``: the same values as int64 (all below 2**32);
- ``id63``: random 63-bit int64 ids (any value from 0 to 2**63 - 1);
- ``int8``: a small domain, at most 100 distinct int8 values whatever the row count;
- ``str``: strings of 8 to 24 random letters (an Arrow string array, so pyarrow is needed;
  pandas gets pandas 3's ``str`` dtype over it);
- ``int32x2``: two int32 key columns, ``a`` and ``b``, distinct as pairs.
"""

from __future__ import annotations

import numpy as np

KINDS = ("uint32", "int64", "id63", "int8", "str", "int32x2")
SMALL_DOMAIN = 100


def names(kind):
    """The key columns a frame of this kind has."""
    return ["a", "b"] if kind == "int32x2" else ["key"]


def _unique_topped_up(draw, count):
    keys = np.unique(draw(count + count // 8 + 16))
    while keys.size < count:
        keys = np.unique(np.concatenate([keys, draw(count // 4 + 16)]))
    return keys


def _strings(rng, count):
    import pyarrow as pa
    import pyarrow.compute as pc

    def draw(size):
        lengths = rng.integers(8, 25, size)
        offsets = np.zeros(size + 1, dtype=np.int32)
        np.cumsum(lengths, out=offsets[1:])
        letters = rng.integers(ord("a"), ord("z") + 1, int(offsets[-1]), dtype=np.uint8)
        return pa.Array.from_buffers(
            pa.string(), size, [None, pa.py_buffer(offsets), pa.py_buffer(letters)]
        )

    keys = pc.unique(draw(count + count // 64 + 16))
    while len(keys) < count:
        keys = pc.unique(pa.concat_arrays([keys, draw(count // 4 + 16)]))
    return keys.take(pa.array(rng.permutation(len(keys))[:count]))


def distinct(kind, rng, count):
    """`count` distinct keys of `kind` in random order, as {column name: array}; ``int8``
    gives at most ``SMALL_DOMAIN`` of them."""
    if kind == "int8":
        values = rng.permutation(np.arange(-50, 50, dtype=np.int8))
        return {"key": values[: min(count, SMALL_DOMAIN)]}
    if kind == "str":
        return {"key": _strings(rng, count)}
    if kind == "int32x2":
        words = _unique_topped_up(lambda size: rng.integers(0, 2**62, size, dtype=np.int64), count)
        words = rng.permutation(words)[:count]
        return {"a": (words >> 31).astype(np.int32), "b": (words & (2**31 - 1)).astype(np.int32)}
    if kind == "id63":
        high = 2**63 - 1
        keys = _unique_topped_up(lambda size: rng.integers(0, high, size, dtype=np.int64), count)
    elif kind in ("uint32", "int64"):
        keys = _unique_topped_up(
            lambda size: rng.integers(0, 0xFFFFFFFF, size, dtype=np.uint32), count
        )
        keys = keys.astype(np.dtype(kind))
    else:
        raise SystemExit(f"unknown kind of key {kind!r}; choose from {', '.join(KINDS)}")
    return {"key": rng.permutation(keys)[:count]}


def take(columns, rows):
    """The rows `rows` (positions) of each column."""
    return {
        name: array[rows] if isinstance(array, np.ndarray) else array.take(rows)
        for name, array in columns.items()
    }


def repeated(columns, count, rng):
    """`count` rows drawing on the distinct keys `columns`: each key at least once (when
    there are no more keys than rows), the rest at random, in random order."""
    distinct_count = len(next(iter(columns.values())))
    rows = np.concatenate(
        [np.arange(min(distinct_count, count)), rng.integers(0, distinct_count, count)]
    )[:count]
    return take(columns, rng.permutation(rows))


def for_pandas(array):
    """A column as pandas holds it: NumPy arrays as they are, strings as pandas 3's ``str``."""
    if isinstance(array, np.ndarray):
        return array
    import pandas as pd

    return pd.array(array, dtype=pd.StringDtype("pyarrow", na_value=np.nan))
