"""What orza_hash.dask needs of each partition's key columns: a check that they hold the dtypes
the meta says, and one 64-bit word per row from which equal keys get equal words, on both
sides of a merge whatever their dtypes (to send them to the same partition)."""

from __future__ import annotations

from typing import Any

import numpy as np

from .. import _keys

_MISSING = np.uint64(0x5BD1E9955BD1E995)  # the word of a missing key (they match one another)
_MIX = np.uint64(0x9E3779B97F4A7C15)
_TICKS_PER_SECOND = {"s": 1, "ms": 10**3, "us": 10**6, "ns": 10**9}


def check_dtypes(part: Any, meta: Any, names: list, operation: str) -> None:
    """TypeError naming the first key column whose dtype in `part` is not the meta's (a
    partition computed to another dtype than the collection says would be grouped or sent by
    other words)."""
    for name in names:
        have, want = part[name].dtype, meta[name].dtype
        if have != want and not (_unknown_categories(want) and have.name == "category"):
            raise TypeError(
                f"orza_hash.dask.{operation}: key column {name!r} has dtype {have} in a "
                f"partition where the frame's meta says {want}: the partitions must hold the "
                "meta's dtypes"
            )


def _unknown_categories(dtype: Any) -> bool:
    """Whether `dtype` is a categorical dtype whose categories the meta does not know (each
    partition has its own; a merge compares them by value)."""
    from dask.dataframe.utils import has_known_categories

    return getattr(dtype, "name", None) == "category" and not has_known_categories(
        _empty_of(dtype)
    )


def _empty_of(dtype: Any) -> Any:
    import pandas as pd

    return pd.Series([], dtype=dtype)


def refuse_unknown_categories(meta: Any, names: list, operation: str) -> None:
    """TypeError naming the first key column of categories unknown to the meta (partial group
    states of different categories would not combine into pandas' dtype)."""
    for name in names:
        if _unknown_categories(meta[name].dtype):
            raise TypeError(
                f"orza_hash.dask.{operation}: key column {name!r} is a categorical whose "
                "categories the frame's meta does not know: make them known first "
                "(ddf[column].cat.as_known())"
            )


def words(series: Any, name: Any, operation: str) -> np.ndarray:
    """uint64 words of a key column equal wherever pandas.merge finds the keys equal: numbers
    as float64 values (1 == 1.0 == True, -0.0 == 0.0), times as whole seconds (any unit),
    strings as their hash, categoricals as their values', missing keys one word."""
    keys = _keys.words_of(series, name, f"dask.{operation}")
    if keys.domain[0] == "category":
        keys = _keys._expanded(keys)
    kind = keys.domain[0]
    if kind in ("int", "uint64", "bool"):
        out = _keys.float_words(keys.words.astype(np.float64)).view(np.uint64)
    elif kind in ("datetime", "timedelta"):
        out = (keys.words // np.int64(_TICKS_PER_SECOND.get(keys.domain[1], 1))).view(np.uint64)
    else:  # floats (order-preserving words) and string hashes
        out = keys.words.view(np.uint64)
    if keys.na is not None:
        out = np.where(keys.na, _MISSING, out)
    return out


def row_words(frame: Any, names: list, operation: str) -> np.ndarray:
    """int64 words of the rows' keys (several columns mixed into one)."""
    total = np.zeros(len(frame), dtype=np.uint64)
    with np.errstate(over="ignore"):
        for name in names:
            total = (total ^ words(frame[name], name, operation)) * _MIX
            total ^= total >> np.uint64(29)
    return total.view(np.int64)
