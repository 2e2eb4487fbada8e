"""groupby_agg: ``df.groupby(by).agg(agg)``, and the one-pass aggregations it and orza_hash.dask
share.

The compacting table behind `factorize` gives each row its group's dense id; every aggregate
is then one pass over the rows into an array of one element per group (`_core.group_reduce`,
on the process's cores), and only those per-group arrays are put in key order at the end.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np

from . import _core, _key_columns
from ._aggregations import Groups as _DenseGroups
from .factorize import factorize
from .merge import key_name

if TYPE_CHECKING:
    import pandas as pd

AGGREGATIONS = ("sum", "count", "size", "mean", "min", "max")


class Groups(_DenseGroups):
    """The groups of a key column: each kept row's dense group id, and the group keys.

    Rows with a missing key belong to no group (pandas' ``dropna=True``)."""

    def __init__(self, column, operation="groupby_agg"):
        self.column = column
        self.kept = None if column.na is None else ~column.na
        encoding = _key_columns.encoding_of(column, operation)
        words, _ = _key_columns.encode(column, encoding)
        if self.kept is not None:
            words = words[self.kept]
        codes, uniques = factorize(words)
        super().__init__(codes, uniques.size)
        # Groups are numbered in the table's order; results are put in key order.
        self.order = np.argsort(uniques)  # distinct: any sort will do
        self.keys = _key_columns.decode(uniques[self.order], encoding)

    def rows_of(self, values):
        """A value column's elements of the kept rows."""
        return values if self.kept is None else values[self.kept]

    def index(self, name, dtype):
        """The result's index: the group keys ascending, in the key column's dtype."""
        import pandas as pd

        if isinstance(dtype, np.dtype):
            return pd.Index(self.keys.astype(dtype), name=name)
        return pd.Index(pd.array(self.keys.astype(dtype.numpy_dtype), dtype=dtype), name=name)


class _Column:
    """The aggregates of one value column, each computed once per group in dense-id order.

    Sums, means and counts come from one call of `_core.group_reduce` (counts of the present
    values, float sums and wrapped integer sums together), minima and maxima from another; a
    column asked for several of them shares its calls."""

    def __init__(self, groups, name, values):
        self.groups, self.name, self.values = groups, name, values
        self._cache = {}

    def get(self, what):
        if what not in self._cache:
            self._cache[what] = getattr(self, "_" + what)()
        return self._cache[what]

    def _pass(self, sums=False, extremes=False):
        """One call of `_core.group_reduce`: {"count", and with `sums` "fsum" (float64, float32 for
        float32 values) and, for integers
        and booleans, "isum" (int64 or uint64, wrapping); with `extremes` "min", "max" (the
        column's dtype)}."""
        values, count = self.values, self.groups.count
        dtype = values.dtype
        out = {"count": np.empty(count, dtype=np.int64)}
        if sums:
            # float32 columns are summed in float32, as pandas sums them
            out["fsum"] = np.empty(count, dtype=np.float32 if dtype == np.float32 else np.float64)
            if dtype.kind != "f":
                out["isum"] = np.empty(count, dtype=np.uint64 if dtype.kind == "u" else np.int64)
        if extremes:
            out["min"] = np.empty(count, dtype=dtype)
            out["max"] = np.empty(count, dtype=dtype)
        _core.group_reduce(
            self.groups.int64_codes, count, np.ascontiguousarray(values), out["count"],
            out.get("fsum"), out.get("isum"), out.get("min"), out.get("max"),
        )  # fmt: skip
        return out

    def _sums(self):
        return self._pass(sums=True)

    def _extremes(self):
        return self._pass(extremes=True)

    def _size(self):
        return self.groups.sizes.copy()  # the groups keep theirs

    def _count(self):
        for done in ("sums", "extremes"):
            if done in self._cache:
                return self._cache[done]["count"]
        return self.get("sums")["count"]

    def _total(self):
        """The sum in float64 (floats) or int64 / uint64 (integers and booleans, wrapping)."""
        sums = self.get("sums")
        return sums["fsum"] if self.values.dtype.kind == "f" else sums["isum"]

    def _ftotal(self):
        """The sum in float64 of the values as float64, as pandas sums them for a mean: an
        integer sum may wrap (int64 past 2**63, uint64 values at or above 2**63) where this
        one stays close."""
        return self.get("sums")["fsum"]

    def _sum(self):
        return sum_as_pandas(self.get("total"), self.values.dtype)

    def _mean(self):
        return mean_as_pandas(self.get("ftotal"), self.get("count"), self.values.dtype)

    def _min(self):
        return self._extreme("min")

    def _max(self):
        return self._extreme("max")

    def _extreme(self, which):
        extremes = self.get("extremes")
        out = extremes[which]
        if self.values.dtype.kind == "f":
            # The pass leaves +-inf in groups without a present value. Ties keep the first
            # value in row order (the sign of a group's first zero, as pandas keeps it).
            out = out.copy()
            out[extremes["count"] == 0] = np.nan
        return out


def sum_as_pandas(total, dtype):
    """Sums (float64 or int64) as pandas gives them for a column of `dtype`: booleans as
    int64, floats in their dtype, integers in their dtype where every sum fits it, else in
    (u)int64."""
    if dtype.kind == "b":
        return total.astype(np.int64)
    if dtype.kind == "f":
        return total.astype(dtype)
    total = total.astype(np.uint64 if dtype.kind == "u" else np.int64)
    info = np.iinfo(dtype)
    if total.size == 0 or (total.min() >= info.min and total.max() <= info.max):
        return total.astype(dtype)
    return total


def mean_as_pandas(total, count, dtype):
    if total.dtype == np.float32:  # pandas divides a float32 sum in float32
        count = count.astype(np.float32)
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = total / count
    return mean.astype(dtype) if dtype.kind == "f" else mean


def specs(frame, by, agg, operation="groupby_agg"):
    """The aggregations asked for: [(column, [names])] in order, and whether the result's
    columns are (column, name) pairs (some column was given a list) or the column names."""
    if not isinstance(agg, dict) or not agg:
        raise TypeError(
            f"orza_hash.{operation}: agg must be a dict of column -> aggregation name or list "
            f"of names, not {agg!r}"
        )
    nested = any(isinstance(names, (list, tuple)) for names in agg.values())
    out = []
    for name, names in agg.items():
        names = list(names) if isinstance(names, (list, tuple)) else [names]
        if name == by:
            raise ValueError(f"orza_hash.{operation}: {name!r} is the key column")
        if name not in frame.columns:
            raise KeyError(f"orza_hash.{operation}: the frame has no column {name!r}")
        dtype = frame[name].dtype
        if not (isinstance(dtype, np.dtype) and dtype.kind in "biuf"):
            raise TypeError(
                f"orza_hash.{operation}: value column {name!r} has dtype {dtype}; values must "
                "be NumPy booleans, integers or floats"
            )
        for what in names:
            if what not in AGGREGATIONS:
                raise ValueError(
                    f"orza_hash.{operation}: aggregation {what!r} of column {name!r} is not one "
                    f"of {', '.join(AGGREGATIONS)}"
                )
        out.append((name, names))
    return out, nested


def groupby_agg(
    df: pd.DataFrame, by: str | list[str], agg: Any
) -> pd.DataFrame:
    """``df.groupby(by).agg(agg)``: ``orza_hash.groupby(df, by).agg(agg)``.

    Parameters
    ----------
    df : DataFrame
        The frame to group.
    by : label or list of labels
        Integer key columns (pandas' nullable ones included).
    agg : str, list, or dict of column -> name or list of names
        The aggregations, in any form ``DataFrameGroupBy.agg`` takes as its one argument.

    Returns
    -------
    DataFrame
        One row per key, ascending (rows with a missing key left out), with the columns,
        names and dtypes pandas gives.

    Raises
    ------
    KeyError, TypeError, ValueError, AttributeError
        As `orza_hash.groupby` and its ``agg`` raise them.

    Examples
    --------
    >>> import pandas as pd
    >>> import orza_hash
    >>> orders = pd.DataFrame({"customer": [3, 1, 3, 7], "amount": [10.0, 5.0, 2.5, 1.0]})
    >>> orza_hash.groupby_agg(orders, "customer", {"amount": ["sum", "mean", "size"]})
             amount
                sum   mean size
    customer
    1           5.0   5.00    1
    3          12.5   6.25    2
    7           1.0   1.00    1
    """
    from ._grouping import groupby

    return groupby(df, by).agg(agg)
