"""Aggregations of one value column over dense group ids, with pandas' group-by dtype rules.

Every row that a group-by keeps has a group id 0..G-1 in the order of the result (from the
compacting table behind `factorize`); every group holds at least one row. A column is read
once as NumPy data and a mask of its present values, in one of four families:

- numpy: NumPy booleans, integers and floats (NaN is missing);
- masked: pandas' nullable integers, floats and booleans;
- datetime: datetime64 and timedelta64 (NaT is missing), as int64;
- string: object columns and pandas' string dtypes (None and NaN are missing), as objects.

Counts, sums and means are bincounts over the ids; the rest are reductions over the present
values sorted by id (a stable sort, so "first" and "last" keep row order), or over the values
sorted within each id (median, nunique).
"""

from __future__ import annotations

import functools
import operator
from dataclasses import dataclass

import numpy as np

from . import _core

NAMES = (
    "sum", "mean", "min", "max", "count", "size", "nunique", "first", "last", "std", "var",
    "sem", "median", "prod", "any", "all",
)  # fmt: skip
_NAT = np.iinfo(np.int64).min


@dataclass
class Values:
    """One value column as the aggregations read it."""

    name: object
    family: str  # "numpy", "masked", "datetime" or "string"
    data: np.ndarray
    valid: np.ndarray | None  # None: every value present
    dtype: object  # the column's dtype


def values_of(series, name, operation="groupby"):
    """A value column (Series) as Values; TypeError naming the column for dtypes that are not
    aggregated here."""
    import pandas as pd

    dtype = series.dtype
    if isinstance(dtype, np.dtype):
        if dtype.kind in "biuf":
            data = series.to_numpy()
            valid = ~np.isnan(data) if dtype.kind == "f" else None
            return Values(name, "numpy", data, _none_if_all(valid), dtype)
        if dtype.kind in "mM":
            data = series.to_numpy().view(np.int64)
            return Values(name, "datetime", data, _none_if_all(data != _NAT), dtype)
        if dtype.kind == "O":
            data = series.to_numpy(dtype=object)
            return Values(name, "string", data, _none_if_all(~pd.isna(data)), dtype)
    elif isinstance(dtype, pd.DatetimeTZDtype):
        data = np.asarray(series.array.asi8)
        return Values(name, "datetime", data, _none_if_all(data != _NAT), dtype)
    elif isinstance(dtype, pd.StringDtype):
        data = series.to_numpy(dtype=object, na_value=None)
        return Values(name, "string", data, _none_if_all(~series.isna().to_numpy()), dtype)
    elif isinstance(series.array, pd.arrays.BooleanArray) or (
        isinstance(series.array, (pd.arrays.IntegerArray, pd.arrays.FloatingArray))
    ):
        array = series.array
        data = array.to_numpy(dtype=dtype.numpy_dtype, na_value=0)
        return Values(name, "masked", data, _none_if_all(~np.asarray(array.isna())), dtype)
    raise TypeError(
        f"orza_hash.{operation}: value column {name!r} has dtype {dtype}, which the group-by "
        "does not aggregate (NumPy booleans, integers, floats, datetimes and timedeltas, "
        "pandas' nullable numbers and booleans, and strings are)"
    )


def _none_if_all(valid):
    return None if valid is None or valid.all() else valid


class Groups:
    """Group ids of the kept rows (int64, 0..count-1 in result order) and their count."""

    def __init__(self, codes, count):
        self.codes, self.count = codes, count
        self._sizes = None

    @property
    def int64_codes(self):
        """The ids as a contiguous int64 array, as `_core.group_reduce` reads them."""
        return np.ascontiguousarray(self.codes, dtype=np.int64)

    @property
    def sizes(self):
        """The number of rows of each group (int64)."""
        if self._sizes is None:
            sizes = np.empty(self.count, dtype=np.int64)
            _core.group_reduce(self.int64_codes, self.count, None, sizes)
            self._sizes = sizes
        return self._sizes


def aggregate(groups, values, how, **options):
    """pandas' answer for aggregation `how` of `values` per group: a NumPy or pandas array of
    one element per group, in pandas' dtype. TypeError where pandas refuses the dtype."""
    refuse = _REFUSED.get((how, values.family))
    if refuse is not None and refuse(values.dtype):
        # pandas tries to make floats of an object column for these, and fails so
        error = ValueError if how in ("std", "sem") and values.dtype == object else TypeError
        raise error(
            f"orza_hash.groupby: value column {values.name!r} of dtype {values.dtype} does not "
            f"support the aggregation {how!r}"
        )
    if values.family == "numpy" and values.dtype == np.float16 and how in _FLOAT16_WIDER:
        return _float16(groups, values, how, options)
    return _KERNELS[how](groups, values, **options)


# pandas computes these of float16 columns in a wider float, and gives float16 back only when
# every result is a float16 exactly.
_FLOAT16_WIDER = {"sum": np.float32, "mean": np.float32, "var": np.float32, "prod": np.float32,
                  "std": np.float64, "sem": np.float64, "median": np.float64}  # fmt: skip


def _float16(groups, values, how, options):
    wide = np.dtype(_FLOAT16_WIDER[how])
    widened = Values(values.name, "numpy", values.data.astype(wide), values.valid, wide)
    result = np.asarray(_KERNELS[how](groups, widened, **options))
    narrow = result.astype(np.float16)
    same = (narrow.astype(result.dtype) == result) | (np.isnan(result) & np.isnan(narrow))
    return narrow if same.all() else result


def _is_datetime(dtype):
    return getattr(dtype, "kind", None) == "M"


def _always(dtype):
    return True


_REFUSED = {
    ("sum", "datetime"): _is_datetime,
    ("prod", "datetime"): _always,
    ("prod", "string"): _always,
    ("mean", "string"): _always,
    ("median", "string"): _always,
    ("std", "string"): _always,
    ("sem", "string"): _always,
    ("var", "string"): _always,
    ("var", "datetime"): _always,
    ("any", "datetime"): _is_datetime,
    ("all", "datetime"): _is_datetime,
}


# ---- helpers over the present values, sorted by group id ------------------------------------


class _Sorted:
    """The present values' rows sorted by group id (stable), and each group's run there."""

    def __init__(self, groups, valid):
        codes = groups.codes
        rows = np.flatnonzero(valid) if valid is not None else None
        ids = codes if rows is None else codes[rows]
        order = np.argsort(ids, kind="stable")
        self.rows = order if rows is None else rows[order]
        self.counts = np.bincount(ids, minlength=groups.count).astype(np.int64)
        self.starts = np.cumsum(self.counts) - self.counts
        self.present = self.counts > 0

    def reduce(self, ufunc, data, dtype):
        """ufunc over each group's present values (zero where a group has none)."""
        out = np.zeros(self.counts.size, dtype=dtype)
        if self.present.any():
            out[self.present] = ufunc.reduceat(data[self.rows], self.starts[self.present])
        return out

    def pick(self, which):
        """The row of each group's first or last present value (0 where it has none)."""
        at = self.starts if which == "first" else self.starts + self.counts - 1
        rows = np.zeros(self.counts.size, dtype=np.int64)
        rows[self.present] = self.rows[at[self.present]]
        return rows


def _counts(groups, values):
    if values.valid is None:
        return groups.sizes
    return np.bincount(groups.codes[values.valid], minlength=groups.count).astype(np.int64)


def _float_sums(groups, values, data=None):
    data = values.data if data is None else data
    weights = data.astype(np.float64)
    if values.valid is not None:
        weights = np.where(values.valid, weights, 0.0)
    return np.bincount(groups.codes, weights=weights, minlength=groups.count)


# ---- results in pandas' dtypes ----------------------------------------------------------------


def _masked(data, missing, dtype):
    """A pandas nullable array of `dtype` (a name or dtype) with NA where `missing`."""
    import pandas as pd

    array = pd.array(np.asarray(data), dtype=dtype)
    if missing is not None and missing.any():
        array[missing] = pd.NA
    return array


def _float_dtype(values):
    """The dtype pandas gives means, medians and deviations of a column."""
    if values.family == "numpy":
        return values.dtype if values.dtype.kind == "f" else np.dtype(np.float64)
    if values.family == "masked":
        return "Float32" if str(values.dtype) == "Float32" else "Float64"
    return values.dtype


def _as_float(values, result, missing):
    """Float results (NaN where `missing`) in the column's float dtype."""
    dtype = _float_dtype(values)
    if values.family == "masked":
        return _masked(result, missing, dtype)
    result = np.asarray(result, dtype=np.float64)
    if missing is not None and missing.any():
        result = result.copy()
        result[missing] = np.nan
    return result.astype(dtype)


def _as_datetime(values, result, missing, dtype=None):
    result = np.asarray(result).astype(np.int64)
    if missing is not None and missing.any():
        result = result.copy()
        result[missing] = _NAT
    return _datetime_array(result, dtype or values.dtype)


def _datetime_array(ints, dtype):
    """int64 values as a datetime-like array of `dtype` (tz-aware ones included)."""
    import pandas as pd

    if isinstance(dtype, np.dtype):
        return ints.view(dtype)
    return pd.array(ints.view(f"M8[{dtype.unit}]"), dtype=f"M8[{dtype.unit}]").tz_localize(
        "UTC"
    ).tz_convert(dtype.tz)


def _as_strings(values, result, missing, infer=False):
    """Objects (missing where `missing`) in the column's string dtype; for an object column,
    objects (inferred, as pandas infers minima and maxima, with `infer`)."""
    import pandas as pd

    result = np.asarray(result, dtype=object)
    if missing is not None and missing.any():
        result = result.copy()
        result[missing] = None
    if isinstance(values.dtype, pd.StringDtype):
        return pd.array(result, dtype=values.dtype)
    if infer and result.size:
        return pd.Series(result, dtype=None).array
    return result


def _in_dtype(values, result, missing):
    """Values of the column's own kind (min, max, first, last) back in its dtype; NumPy
    integers and booleans become float64 where a group has none (min_count)."""
    family = values.family
    if family == "numpy":
        if missing is not None and missing.any():
            # Floats keep their dtype (float32 stays float32, as in pandas).
            result = result.astype(values.dtype if values.dtype.kind == "f" else np.float64)
            result[missing] = np.nan
            return result
        return result.astype(values.dtype, copy=False)
    if family == "masked":
        return _masked(result, missing, values.dtype)
    if family == "datetime":
        return _as_datetime(values, result, missing)
    return _as_strings(values, result, missing)


def _too_few(counts, min_count):
    """Groups with fewer present values than min_count (None when there are none)."""
    if min_count is None or min_count <= 0:
        return None
    few = counts < min_count
    return few if few.any() else None


def _or(a, b):
    if a is None:
        return b
    if b is None:
        return a
    return a | b


def _integer_total_dtype(values):
    """The dtype pandas gives the sums and products of an integer or boolean column: the
    column's integer dtype where every result fits it, else (u)int64; booleans give int64."""
    dtype = values.dtype if values.family == "numpy" else np.dtype(values.dtype.numpy_dtype)
    if dtype.kind == "b":
        return np.dtype(np.int64), None
    return np.dtype(np.uint64 if dtype.kind == "u" else np.int64), dtype


def _fit(total, wide, own):
    if own is None or total.size == 0:
        return total.astype(wide)
    info = np.iinfo(own)
    if wide.kind == "u":
        fits = int(total.max()) <= info.max
    else:
        fits = int(total.min()) >= info.min and int(total.max()) <= info.max
    return total.astype(own if fits else wide)


# ---- the aggregations -------------------------------------------------------------------------


def _size(groups, values):
    if values.family == "masked":
        return _masked(groups.sizes, None, "Int64")
    return groups.sizes.copy()


def _count(groups, values):
    counts = _counts(groups, values)
    if values.family == "masked":
        return _masked(counts, None, "Int64")
    return counts


def _sum(groups, values, min_count=0):
    counts = _counts(groups, values)
    few = _too_few(counts, min_count)
    family = values.family
    if family == "string":
        return _as_strings(values, _joined(groups, values), few)
    kind = values.dtype.kind if family != "datetime" else "m"
    if family == "datetime":
        total = _exact_total(groups, values, np.int64)
        return _as_datetime(values, total, few)
    if kind == "f":
        total = _float_sums(groups, values)
        if family == "masked":
            return _masked(total.astype(values.dtype.numpy_dtype), few, values.dtype)
        return _as_float(values, total, few)
    wide, own = _integer_total_dtype(values)
    total = _fit(_exact_total(groups, values, wide), wide, own)
    if family == "masked":
        return _masked(total, few, "Int64" if own is None else _masked_name(total.dtype))
    if few is not None:
        total = total.astype(np.float64)
        total[few] = np.nan
    return total


def _masked_name(dtype):
    return dtype.name.replace("int", "Int").replace("uInt", "UInt")


def _exact_total(groups, values, dtype):
    """Integer sums, wrapping as pandas' do (modulo 2**64)."""
    data = values.data.astype(dtype, copy=False)
    if values.valid is not None:
        data = np.where(values.valid, data, 0).astype(dtype)
    total = np.zeros(groups.count, dtype=dtype)
    np.add.at(total, groups.codes, data)
    return total


def _joined(groups, values):
    """The concatenation of each group's present strings, in row order (the sum of other
    objects)."""
    order = _Sorted(groups, values.valid)
    data = values.data[order.rows]
    out = np.empty(groups.count, dtype=object)
    strings = all(isinstance(item, str) for item in data)
    for group, (start, count) in enumerate(zip(order.starts, order.counts)):
        items = data[start : start + count]
        if strings:
            out[group] = "".join(items)
        else:  # other objects add up as Python adds them
            out[group] = functools.reduce(operator.add, items) if count else 0
    return out


def _prod(groups, values, min_count=0):
    counts = _counts(groups, values)
    few = _too_few(counts, min_count)
    order = _Sorted(groups, values.valid)
    kind = values.dtype.kind
    if kind == "f" or (values.family == "masked" and values.dtype.kind == "f"):
        product = order.reduce(np.multiply, values.data.astype(np.float64), np.float64)
        product[~order.present] = 1.0
        if values.family == "masked":
            return _masked(product.astype(values.dtype.numpy_dtype), few, values.dtype)
        return _as_float(values, product, few)
    wide, own = _integer_total_dtype(values)
    product = order.reduce(np.multiply, values.data.astype(wide), wide)
    product[~order.present] = 1
    product = _fit(product, wide, own)
    if values.family == "masked":
        return _masked(product, few, "Int64" if own is None else _masked_name(product.dtype))
    if few is not None:
        product = product.astype(np.float64)
        product[few] = np.nan
    return product


def _mean(groups, values):
    counts = _counts(groups, values)
    none = counts == 0
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = _float_sums(groups, values) / counts
    if values.family == "datetime":
        return _as_datetime(values, np.where(none, 0, mean), none)
    return _as_float(values, mean, none)


def _extreme(groups, values, which, min_count=-1):
    order = _Sorted(groups, values.valid)
    missing = _or(~order.present if not order.present.all() else None, _too_few(order.counts, min_count))
    if values.family == "string":
        ufunc = np.minimum if which == "min" else np.maximum
        result = order.reduce(ufunc, values.data, object)
        return _as_strings(values, result, missing, infer=True)
    data = values.data
    ufunc = np.minimum if which == "min" else np.maximum
    result = order.reduce(ufunc, data, data.dtype)
    if data.dtype.kind == "f":
        first_zeros(result, groups.codes, data, values.valid)
    return _in_dtype(values, result, missing)


def first_zeros(out, codes, data, valid):
    """Float extremes (`out`, one per group) that are a zero take the sign of their group's
    first present zero in row order, as pandas keeps the first of equal values (ufunc.at and
    reduceat keep the last of 0.0 and -0.0). In place."""
    zero_groups = out == 0
    if not zero_groups.any():
        return
    zero = data == 0
    if valid is not None:
        zero &= valid
    zero_rows = np.flatnonzero(zero)
    first = np.full(out.size, data.size, dtype=np.int64)
    np.minimum.at(first, codes[zero_rows], zero_rows)
    zero_groups &= first < data.size  # a group of no present value holds a zero as well
    out[zero_groups] = data[first[zero_groups]]


def _min(groups, values, min_count=-1):
    return _extreme(groups, values, "min", min_count)


def _max(groups, values, min_count=-1):
    return _extreme(groups, values, "max", min_count)


def _nth(groups, values, which, min_count=-1, skipna=True):
    valid = values.valid if skipna else None
    order = _Sorted(groups, valid)
    rows = order.pick(which)
    missing = _or(~order.present if not order.present.all() else None, _too_few(order.counts, min_count))
    result = values.data[rows]
    if not skipna and values.valid is not None:
        missing = _or(missing, ~values.valid[rows])
    return _in_dtype(values, result, missing)


def _first(groups, values, min_count=-1, skipna=True):
    return _nth(groups, values, "first", min_count, skipna)


def _last(groups, values, min_count=-1, skipna=True):
    return _nth(groups, values, "last", min_count, skipna)


def _variance(groups, values, ddof):
    """Each group's variance (float64, from the values as float64) and the groups without
    enough values for it."""
    counts = _counts(groups, values)
    data = values.data.astype(np.float64)
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = _float_sums(groups, values, data) / counts
        deviation = data - mean[groups.codes]
        if values.valid is not None:
            deviation = np.where(values.valid, deviation, 0.0)
        squares = np.bincount(groups.codes, weights=deviation * deviation, minlength=groups.count)
        variance = squares / (counts - ddof)
    undefined = counts - ddof <= 0
    return variance, undefined, counts


def _var(groups, values, ddof=1):
    variance, undefined, _ = _variance(groups, values, ddof)
    return _as_float(values, variance, undefined)


def _std(groups, values, ddof=1):
    variance, undefined, _ = _variance(groups, values, ddof)
    std = np.sqrt(np.where(undefined, 0.0, variance))
    if values.family == "datetime":
        return _as_datetime(values, std, undefined, _timedelta_of(values.dtype))
    return _as_float(values, std, undefined)


def _sem(groups, values, ddof=1):
    variance, undefined, counts = _variance(groups, values, ddof)
    with np.errstate(invalid="ignore", divide="ignore"):
        sem = np.sqrt(np.where(undefined, 0.0, variance)) / np.sqrt(counts)
    if values.family == "datetime":
        return _as_datetime(values, sem, undefined, _timedelta_of(values.dtype))
    return _as_float(values, sem, undefined)


def _timedelta_of(dtype):
    unit = np.datetime_data(dtype)[0] if isinstance(dtype, np.dtype) else dtype.unit
    return np.dtype(f"m8[{unit}]")


def _median(groups, values):
    valid = values.valid
    rows = np.flatnonzero(valid) if valid is not None else np.arange(groups.codes.size)
    codes = groups.codes[rows]
    data = values.data[rows].astype(np.float64)
    order = np.lexsort((data, codes))
    data = data[order]
    counts = np.bincount(codes, minlength=groups.count).astype(np.int64)
    starts = np.cumsum(counts) - counts
    none = counts == 0
    low = np.where(none, 0, starts + (counts - 1) // 2)
    high = np.where(none, 0, starts + counts // 2)
    if data.size:
        median = (data[low] + data[high]) / 2
    else:
        median = np.zeros(groups.count)
    if values.family == "datetime":
        return _as_datetime(values, np.where(none, 0, median), none)
    return _as_float(values, median, none)


def _nunique(groups, values, dropna=True):
    valid = values.valid if dropna else None
    rows = np.flatnonzero(valid) if valid is not None else np.arange(groups.codes.size)
    codes = groups.codes[rows]
    data = values.data[rows]
    if values.family == "string" or values.valid is not None:
        # Ranks of the values (missing ones last, all alike) stand in for them.
        present = values.valid[rows] if values.valid is not None else np.ones(rows.size, bool)
        ranks = np.full(rows.size, -1, dtype=np.int64)
        if present.any():
            _, inverse = np.unique(data[present], return_inverse=True)
            ranks[present] = inverse.reshape(-1)
        ranks[~present] = ranks.max(initial=-1) + 1
        data = ranks
    order = np.lexsort((data, codes))
    codes, data = codes[order], data[order]
    new = np.ones(codes.size, dtype=bool)
    if codes.size > 1:
        new[1:] = (codes[1:] != codes[:-1]) | (data[1:] != data[:-1])
    return np.bincount(codes[new], minlength=groups.count).astype(np.int64)


def _truth(groups, values, which, skipna=True):
    """any / all of each group's values, as pandas: missing values are skipped with skipna
    and count as true without, except in nullable columns, where they make an undecided
    group missing (Kleene logic)."""
    family = values.family
    if family == "string":
        truth = np.fromiter((bool(x) for x in values.data), dtype=bool, count=values.data.size)
    else:
        truth = values.data != 0
    valid = values.valid
    skipped = which == "all"  # what a skipped value counts as
    if valid is not None:
        if family == "masked" and not skipna:
            truth = np.where(valid, truth, skipped)
        else:
            truth = np.where(valid, truth, skipped if skipna else True)
    hits = np.bincount(groups.codes, weights=truth, minlength=groups.count)
    result = hits > 0 if which == "any" else hits == groups.sizes
    if family != "masked":
        return result
    undecided = None
    if valid is not None and not skipna:
        some_missing = np.bincount(groups.codes, weights=~valid, minlength=groups.count) > 0
        undecided = some_missing & (~result if which == "any" else result)
    return _masked(result, undecided, "boolean")


def _any(groups, values, skipna=True):
    return _truth(groups, values, "any", skipna)


def _all(groups, values, skipna=True):
    return _truth(groups, values, "all", skipna)


_KERNELS = {
    "sum": _sum, "mean": _mean, "min": _min, "max": _max, "count": _count, "size": _size,
    "nunique": _nunique, "first": _first, "last": _last, "std": _std, "var": _var,
    "sem": _sem, "median": _median, "prod": _prod, "any": _any, "all": _all,
}  # fmt: skip
