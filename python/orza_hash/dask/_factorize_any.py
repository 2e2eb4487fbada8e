"""factorize of a Dask Series of keys of any dtype the key layer takes (strings, floats,
datetimes, categoricals...): every step is `orza_hash.factorize` of pandas Series.

Each partition's distinct keys (in order of first appearance) are reduced in one task to the
column's uniques. A partition's codes are then the codes of its keys after the uniques in one
column: the uniques, distinct and first, are coded 0 .. U - 1 in their own order, so each key
gets the position of its key among them, and a missing key -1.
"""

from __future__ import annotations

from typing import Any

import numpy as np

from ..factorize import factorize as factorize_keys
from ._graph import task


def factorize(series: Any, sort: bool) -> tuple[Any, Any]:
    """``(codes, uniques)`` of a Dask Series of keys of any dtype (see `factorize`)."""
    import dask

    locals_ = [task(_first_appearances, part) for part in series.to_delayed()]
    (uniques,) = dask.compute(task(_combine, locals_, series._meta, sort))
    codes = series.map_partitions(
        _codes, uniques, meta=(series.name, np.int64), enforce_metadata=False
    )
    return codes, uniques


def _distinct(series: Any, sort: bool = False) -> Any:
    """The distinct present keys of a pandas Series, as an Index of its dtype."""
    return factorize_keys(series.reset_index(drop=True), sort=sort)[1]


def _first_appearances(part: Any) -> Any:
    return _distinct(part)


def _combine(locals_: list, meta: Any, sort: bool) -> Any:
    """The partitions' distinct keys, in partition order, reduced to the column's uniques."""
    import pandas as pd

    parts = [pd.Series(index, dtype=meta.dtype) for index in locals_]
    joined = pd.concat(parts, ignore_index=True) if parts else meta.iloc[:0]
    return _distinct(joined.astype(meta.dtype, copy=False), sort)


def _codes(part: Any, uniques: Any) -> Any:
    import pandas as pd

    keys = pd.concat(
        [pd.Series(uniques, dtype=part.dtype), part.reset_index(drop=True)], ignore_index=True
    )
    codes = factorize_keys(keys)[0][len(uniques) :]
    return pd.Series(codes, index=part.index, name=part.name)
