"""groupby: ``DataFrame.groupby(by)`` as pandas writes it, over the compacting table's group ids.

Each kept row gets its group's id from `factorize` (one integer key column directly; several
key columns, or missing keys kept as a group, through `_key_columns.combine`), numbered in the
result's order: key order with ``sort=True``, first appearance without. The aggregations are
computed from those ids (`_aggregations`; the common ones over NumPy columns through the
shared passes of `groupby._Column`), and pandas only assembles the result.
"""

from __future__ import annotations

from typing import Any

import numpy as np

from . import _aggregations, _core, _key_columns, _keys
from .factorize import factorize_with_first

_OPERATION = "groupby"
# Plain NumPy columns and these aggregations take the one-pass path of groupby._Column.
_ONE_PASS = ("sum", "mean", "min", "max", "count", "size")
# Functions that name an aggregation, as pandas maps them.
_FUNCTIONS = {
    sum: "sum", min: "min", max: "max", any: "any", all: "all", len: "size",
    np.sum: "sum", np.mean: "mean", np.min: "min", np.max: "max", np.median: "median",
    np.std: "std", np.var: "var", np.prod: "prod", np.any: "any", np.all: "all",
    np.nansum: "sum", np.nanmean: "mean", np.nanmin: "min", np.nanmax: "max",
    np.nanmedian: "median", np.nanstd: "std", np.nanvar: "var", np.nanprod: "prod",
}  # fmt: skip
_NUMERIC_ONLY = ("sum", "mean", "min", "max", "first", "last", "std", "var", "sem", "median",
                 "prod")  # fmt: skip


def _check_flag(value, argument):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"orza_hash.{_OPERATION}: {argument} must be a bool, not {value!r}")
    return bool(value)


class _Ids:
    """The group ids of a frame's key columns, and the index the results take."""

    def __init__(self, frame, names, sort, dropna, observed=True, labels=None):
        labels = names if labels is None else labels  # the names of the index levels
        columns = [_key_columns.read(frame, name, _OPERATION) for name in names]
        # strings as exact words: ranks where the groups come in key order, else codes
        columns, _ = _keys.common(columns, None, _OPERATION, ordered=sort)
        missing = None
        for column in columns:
            if column.na is not None:
                missing = column.na if missing is None else missing | column.na
        self.kept = None if missing is None or not dropna else ~missing
        if len(columns) == 1 and (missing is None or dropna):
            column = columns[0]
            words, _ = _key_columns.encode(column, _key_columns.encoding_of(column, _OPERATION))
        else:  # several columns, or missing keys as a group: one word per row
            word, _ = _key_columns.combine(columns, None, _OPERATION)
            # Words of a wide span (keys packed without a factorize) take 64-bit tables.
            words, _ = _key_columns.encode(word, _key_columns.encoding_of(word, _OPERATION))
        if self.kept is not None:
            words = words[self.kept]
        # The first kept row of each group gives its key: most ways of factorize find it.
        codes, uniques, first = factorize_with_first(np.asarray(words), sort=sort)
        self.groups = _aggregations.Groups(codes, uniques.size)
        if first is None:
            first = np.empty(uniques.size, dtype=np.int64)
            _core.group_first_rows(self.groups.int64_codes, first)
        rows = first if self.kept is None else np.flatnonzero(self.kept)[first]
        self.index = _index(frame, names, rows, labels)
        # With observed=False: the observed group of each group of the full index (-1: none).
        self.source = None
        if not observed:
            self.index, self.source = _unobserved(frame, names, self.index, sort, labels)

    @property
    def count(self):
        """The number of groups of the result (unobserved ones included)."""
        return len(self.index)

    def rows_of(self, series):
        return series if self.kept is None else series[self.kept]

    def expand(self, values, how, options):
        """Values of the observed groups over every group of the index, the groups no row holds
        given what pandas gives for an empty group (0 for sums and counts, 1 for products,
        False for any, True for all, missing otherwise)."""
        if self.source is None:
            return values
        from ._optional import pandas as pd

        series = pd.Series(values, copy=False)
        fill = _EMPTY.get(how)
        if how in ("sum", "prod") and options.get("min_count", 0) > 0:
            fill = None
        if how == "sum" and fill is not None and not _is_numeric(series):
            fill = ""
        if fill is None and series.dtype == bool:
            series = series.astype(np.float64)
        expanded = series.reindex(self.source, fill_value=fill)
        return expanded.to_numpy() if isinstance(values, np.ndarray) else expanded.array


# What pandas gives a group without rows (observed=False); other aggregations give NaN.
_EMPTY = {"sum": 0, "prod": 1, "count": 0, "size": 0, "nunique": 0, "any": False, "all": True}


def _unobserved(frame, names, observed, sort, labels):
    """(the index of every group pandas makes with observed=False, and the observed group of
    each, -1 for none), as pandas makes it: each observed combination of the other key columns'
    keys (outer) with every combination of the categorical key columns' categories (inner),
    the levels in the keys' order; sorted with `sort`, else the observed groups first (in their
    order) and the others after them in that order."""
    from ._optional import pandas as pd

    one = len(names) == 1
    levels, others = {}, []
    for position, name in enumerate(names):
        dtype = frame[name].dtype
        if not isinstance(dtype, pd.CategoricalDtype):
            others.append(position)
            continue
        seen = (observed if one else observed.get_level_values(position)).unique()
        every = pd.CategoricalIndex(dtype.categories, dtype=dtype, name=labels[position])
        levels[position] = every if sort else seen.append(every[~every.isin(seen)])
    if one:
        full = pd.Index(levels[0], dtype=observed.dtype, name=labels[0])
    else:
        inner = pd.MultiIndex.from_product(list(levels.values()))
        if others:
            outer = observed.droplevel([p for p in range(len(names)) if p in levels]).unique()
            outer = outer.sort_values() if sort else outer
        count_inner, count_outer = len(inner), len(outer) if others else 1
        arrays = []
        for position in range(len(names)):
            if position in levels:
                level = inner.get_level_values(list(levels).index(position))
                arrays.append(level.take(np.tile(np.arange(count_inner), count_outer)))
            else:
                level = outer if len(others) == 1 else outer.get_level_values(
                    others.index(position)
                )  # fmt: skip
                arrays.append(level.take(np.repeat(np.arange(count_outer), count_inner)))
        full = pd.MultiIndex.from_arrays(arrays, names=labels)
        if sort and others:
            full = full.sort_values()
        elif others:  # the observed groups first, in their order; then the others in order
            full = observed.append(full[~full.isin(observed)])
    positions = full.get_indexer(observed)
    source = np.full(len(full), -1, dtype=np.int64)
    source[positions] = np.arange(len(observed), dtype=np.int64)
    return full, source


def _index(frame, names, rows, labels):
    from ._optional import pandas as pd

    levels = [frame[name].iloc[rows] for name in names]
    if len(levels) == 1:
        return pd.Index(levels[0].array, name=labels[0])
    return pd.MultiIndex.from_arrays([level.array for level in levels], names=labels)


class GroupBy:
    """The groups of a DataFrame by key columns: ``agg`` and the aggregation methods give
    what ``DataFrame.groupby(...)`` gives for the same call.

    Made by `orza_hash.groupby`; ``[col]`` selects one value column (results are then Series,
    as from a SeriesGroupBy), ``[[cols]]`` several.
    """

    def __init__(
        self, frame, keys, as_index, sort, dropna, selection=None, one=False, observed=True,
        grouping=None,
    ):  # fmt: skip
        self._frame, self._keys = frame, keys  # keys: the key columns, left out of the values
        # (frame of the keys, its key columns, the names of the index levels they give).
        self._grouping = (frame, keys, keys) if grouping is None else grouping
        self._as_index, self._sort, self._dropna = as_index, sort, dropna
        self._observed = observed
        self._selection, self._one = selection, one
        self._ids_cache = None
        # During one agg call: the passes over each value column (by position), which its
        # aggregations share.
        self._shared = None

    # -- groups and columns --------------------------------------------------------------

    @property
    def _ids(self):
        if self._ids_cache is None:
            key_frame, names, labels = self._grouping
            self._ids_cache = _Ids(
                key_frame, names, self._sort, self._dropna, self._observed, labels
            )
        return self._ids_cache

    @property
    def ngroups(self) -> int:
        """The number of groups."""
        return self._ids.count

    def _value_names(self):
        return [label for label, _ in self._value_columns()]

    def _value_columns(self):
        """[(label, position)] of the value columns, in frame order (a repeated name once per
        column that bears it, as pandas aggregates each)."""
        columns = self._frame.columns
        if self._selection is not None:
            return [(name, position) for name in self._selection
                    for position in self._positions(name)]  # fmt: skip
        return [(name, position) for position, name in enumerate(columns)
                if name not in self._keys]  # fmt: skip

    def _positions(self, name):
        columns = self._frame.columns
        if columns.is_unique:
            return [columns.get_loc(name)]
        return list(np.flatnonzero(columns == name))

    def __getitem__(self, key):
        one = not isinstance(key, (list, tuple))
        names = [key] if one else list(key)
        missing = [name for name in names if name not in self._frame.columns]
        if missing:
            raise KeyError(f"orza_hash.{_OPERATION}: Column not found: {missing[0]!r}")
        if one and len(self._positions(key)) > 1:  # a repeated name selects a frame
            one = False
        selected = GroupBy(
            self._frame, self._keys, self._as_index, self._sort, self._dropna, names, one,
            self._observed, self._grouping,
        )  # fmt: skip
        selected._ids_cache = self._ids_cache
        return selected

    # -- one aggregation of one column -----------------------------------------------------

    def _aggregate(self, position, how, options):
        if callable(how) and self._ids.source is not None:
            raise NotImplementedError(
                f"orza_hash.{_OPERATION}: functions of one's own with observed=False (pandas "
                "calls them on the empty groups too) are not among those orza_hash computes"
            )
        return self._ids.expand(self._observed_aggregate(position, how, options), how, options)

    def _observed_aggregate(self, position, how, options):
        ids = self._ids
        series = self._frame.iloc[:, position]
        name = self._frame.columns[position]
        if callable(how):
            return self._apply(ids, ids.rows_of(series), how, options)
        if how == "size" and not options:
            values = _aggregations.values_of(series.iloc[:0], name, _OPERATION)
            return _aggregations.aggregate(ids.groups, values, "size")
        one_pass = how in _ONE_PASS and not _changes(how, options)
        shared = self._shared if one_pass else None
        if shared is not None and position in shared:
            return shared[position].get(how)
        values = _aggregations.values_of(ids.rows_of(series), name, _OPERATION)
        if one_pass and values.family == "numpy" and values.dtype != np.float16:
            from .groupby import _Column

            column = _Column(ids.groups, name, values.data)
            if shared is not None:
                shared[position] = column
            return column.get(how)
        return _aggregations.aggregate(ids.groups, values, how, **_checked(how, options))

    @staticmethod
    def _apply(ids, series, func, options):
        """A function of one's own over each group's values (a Series, in row order, with
        the frame's index), its results cast as pandas casts them back to the column's kind."""
        groups = ids.groups
        order = _aggregations._Sorted(groups, None)
        out = np.empty(groups.count, dtype=object)
        for group, (start, count) in enumerate(zip(order.starts, order.counts)):
            result = func(series.iloc[order.rows[start : start + count]], **options)
            out[group] = _scalar_of(result)
        return _cast_back(series, out)

    # -- agg -----------------------------------------------------------------------------

    def agg(self, func=None, *args, **kwargs):
        """Aggregates the groups as ``DataFrameGroupBy.agg`` does (``SeriesGroupBy.agg``
        after ``[col]``).

        Parameters
        ----------
        func : str, callable, list, dict or None
            An aggregation name (sum, mean, min, max, count, size, nunique, first, last, std,
            var, sem, median, prod, any, all), a NumPy function of one, a function of one's
            own (called with each group's values), a list of these, or a dict of column ->
            one or a list. None: the named aggregations in `kwargs`.
        **kwargs
            Named aggregations ``label=(column, func)`` (or ``pandas.NamedAgg``); with one
            aggregation name, its options (``agg("std", ddof=0)``).

        Returns
        -------
        DataFrame or Series
            As pandas gives it: a Series for one aggregation of one selected column, columns
            of (column, aggregation) pairs when some column was given a list.

        Raises
        ------
        AttributeError
            A name that is no aggregation of pandas'.
        KeyError
            A column the frame does not hold.
        TypeError
            An aggregation the column's dtype does not take, or no aggregation at all.
        pandas.errors.SpecificationError
            A dict for one selected column, or an aggregation named twice in a list.
        NotImplementedError
            A pandas aggregation that is not computed here (``cumsum``, ``quantile``...).

        Examples
        --------
        >>> import pandas as pd
        >>> import orza_hash
        >>> df = pd.DataFrame({"k": [2, 1, 2], "v": [1.0, 2.0, 4.0], "w": [3, 5, 7]})
        >>> orza_hash.groupby(df, "k").agg({"v": ["sum", "max"], "w": "first"})
             v          w
           sum  max first
        k
        1  2.0  2.0     5
        2  5.0  4.0     3
        >>> orza_hash.groupby(df, "k")["w"].agg(lambda x: x.max() - x.min())
        k
        1    0
        2    4
        Name: w, dtype: int64
        """
        shared, self._shared = self._shared, {}
        try:
            return self._agg(func, *args, **kwargs)
        finally:
            self._shared = shared

    def _agg(self, func=None, *args, **kwargs):
        if args:
            raise NotImplementedError(
                f"orza_hash.{_OPERATION}: positional arguments {args!r} for the aggregation "
                "are for functions of one's own, which are not among those orza_hash computes"
            )
        if "axis" in kwargs:  # pandas takes axis=0 and refuses axis=1 for some aggregations
            raise NotImplementedError(
                f"orza_hash.{_OPERATION}: the option axis of an aggregation is not among those "
                "orza_hash computes with"
            )
        if func is None:
            return self._named(kwargs)
        if isinstance(func, dict):
            if self._one or any(isinstance(f, dict) for f in func.values()):
                from pandas.errors import SpecificationError

                raise SpecificationError(
                    f"orza_hash.{_OPERATION}: nested renamer is not supported (a dict given to "
                    "the aggregation of one column)"
                )
            return self._from_dict(func, kwargs)
        if isinstance(func, (list, tuple)):
            hows = list(zip(_labels(func), [_how(f) for f in func]))
            _check_unique([label for label, _ in hows])
            if self._one:
                position = self._value_columns()[0][1]
                data = [(label, self._aggregate(position, how, kwargs)) for label, how in hows]
                return self._frame_result(data, flat=True)
            data = [
                ((name, label), self._aggregate(position, how, kwargs))
                for name, position in self._value_columns()
                for label, how in hows
            ]
            return self._frame_result(data, flat=False, names=self._value_names())
        how = _how(func)
        if how == "size" and not self._one:
            return self.size()  # a Series, as pandas gives it
        if callable(how) and kwargs and not self._one:
            raise NotImplementedError(
                f"orza_hash.{_OPERATION}: a function of one's own with options is applied by "
                "pandas to whole sub-frames, which is not among the aggregations orza_hash "
                "computes"
            )
        numeric_only = kwargs.pop("numeric_only", False)
        return self._method(how, numeric_only, **kwargs)

    aggregate = agg

    def _named(self, named):
        import pandas as pd

        if not named:
            raise TypeError(
                f"orza_hash.{_OPERATION}: agg needs func or tuples of (column, aggfunc): Must "
                "provide 'func' or tuples of '(column, aggfunc)."
            )
        data = []
        for label, wanted in named.items():
            options = {}
            if self._one:
                positions, how = [self._value_columns()[0][1]], _how(wanted)
            else:
                if isinstance(wanted, pd.NamedAgg) and not isinstance(wanted, tuple):
                    options = dict(getattr(wanted, "kwargs", None) or {})
                    func, args = wanted.aggfunc, tuple(getattr(wanted, "args", ()) or ())
                    if args:  # a function of one's own with positional arguments
                        func = _with_arguments(func, args)
                    wanted = (wanted.column, func)
                if not (isinstance(wanted, tuple) and len(wanted) in (2, 4)):
                    raise TypeError(
                        f"orza_hash.{_OPERATION}: named aggregation {label!r} must be a tuple "
                        f"(column, aggfunc), not {wanted!r}: Must provide 'func' or tuples of "
                        "'(column, aggfunc)."
                    )
                name, how = wanted[0], _how(wanted[1])
                if len(wanted) == 4 and (wanted[2] or wanted[3]):  # pandas' NamedAgg with options
                    options = dict(wanted[3])
                if name not in self._frame.columns:
                    raise KeyError(
                        f"orza_hash.{_OPERATION}: Label(s) [{name!r}] do not exist (named "
                        f"aggregation {label!r})"
                    )
                positions = self._positions(name)[:1]  # one column per keyword, as pandas
            for position in positions:
                data.append((label, self._aggregate(position, how, options)))
        return self._frame_result(data, flat=True, columns=pd.Index([label for label, _ in data]))

    def _from_dict(self, wanted, options):
        missing = [name for name in wanted if name not in self._frame.columns]
        if missing:
            raise KeyError(
                f"orza_hash.{_OPERATION}: Label(s) {missing!r} do not exist (the frame has no "
                f"column {missing[0]!r})"
            )
        nested = any(isinstance(f, (list, tuple)) for f in wanted.values())
        data = []
        for name, funcs in wanted.items():
            funcs = list(funcs) if isinstance(funcs, (list, tuple)) else [funcs]
            labels = _labels(funcs)
            for position in self._positions(name):
                for func, func_label in zip(funcs, labels):
                    label = (name, func_label) if nested else name
                    data.append((label, self._aggregate(position, _how(func), options)))
        return self._frame_result(data, flat=not nested, names=list(wanted))

    # -- results ---------------------------------------------------------------------------

    def _frame_result(self, data, flat, columns=None, names=()):
        """The result frame of [(label, values)]: flat labels, or (column, aggregation)."""
        import pandas as pd

        index = self._ids.index
        frame = pd.DataFrame(
            {i: _objects_kept(values, index) for i, (_, values) in enumerate(data)},
            index=index,
            copy=False,
        )
        if columns is None:
            labels = [label for label, _ in data]
            if flat:
                columns = pd.Index(labels) if labels else self._frame.columns[:0]
            elif labels:
                columns = pd.MultiIndex.from_tuples(labels)
            else:  # no aggregation: the columns asked about stay in the first level
                first = pd.Index(list(dict.fromkeys(names))) if names else self._frame.columns[:0]
                columns = pd.MultiIndex(levels=[first, []], codes=[[], []])
        frame.columns = columns
        if not self._as_index:
            frame = _keys_as_columns(frame, self._grouping[2])
        return frame

    def _series_result(self, values, name):
        import pandas as pd

        series = pd.Series(_objects_kept(values, self._ids.index), name=name, copy=False)
        if not self._as_index:
            return series.reset_index()
        return series

    def _method(self, how, numeric_only=False, **options):
        if self._one:
            name, position = self._value_columns()[0]
            if numeric_only and how in _NUMERIC_ONLY and not _is_numeric(self._frame[name]):
                raise TypeError(
                    f"orza_hash.{_OPERATION}: Cannot use numeric_only=True with "
                    f"SeriesGroupBy.{how} and non-numeric dtypes (column {name!r})"
                )
            return self._series_result(self._aggregate(position, how, options), name)
        columns = self._value_columns()
        if numeric_only:
            columns = [(name, position) for name, position in columns
                       if _is_numeric(self._frame.iloc[:, position])]  # fmt: skip
        data = [(name, self._aggregate(position, how, options)) for name, position in columns]
        if how in ("min", "max"):  # a frame's extremes of object columns stay objects in pandas
            data = [(name, _objects_of(values, self._frame.iloc[:, position]))
                    for (name, values), (_, position) in zip(data, columns)]  # fmt: skip
        return self._frame_result(data, flat=True, columns=self._columns_of(columns))

    def _columns_of(self, columns):
        """The labels of value columns, in the frame's column dtype."""
        positions = [position for _, position in columns]
        return self._frame.columns[positions]

    # -- the aggregation methods -----------------------------------------------------------

    def sum(self, numeric_only: bool = False, min_count: int = 0):
        """Sums per group (``min_count``: fewer present values give a missing sum)."""
        return self._method("sum", numeric_only, min_count=min_count)

    def prod(self, numeric_only: bool = False, min_count: int = 0):
        """Products per group."""
        return self._method("prod", numeric_only, min_count=min_count)

    def mean(self, numeric_only: bool = False):
        """Means per group, from the values as float64."""
        return self._method("mean", numeric_only)

    def median(self, numeric_only: bool = False):
        """Medians per group."""
        return self._method("median", numeric_only)

    def min(self, numeric_only: bool = False, min_count: int = -1):
        """Minima per group."""
        return self._method("min", numeric_only, min_count=min_count)

    def max(self, numeric_only: bool = False, min_count: int = -1):
        """Maxima per group."""
        return self._method("max", numeric_only, min_count=min_count)

    def first(self, numeric_only: bool = False, min_count: int = -1, skipna: bool = True):
        """Each group's first present value (first row with ``skipna=False``)."""
        return self._method("first", numeric_only, min_count=min_count, skipna=skipna)

    def last(self, numeric_only: bool = False, min_count: int = -1, skipna: bool = True):
        """Each group's last present value."""
        return self._method("last", numeric_only, min_count=min_count, skipna=skipna)

    def std(self, ddof: int = 1, numeric_only: bool = False):
        """Standard deviations per group (``ddof`` as in pandas)."""
        return self._method("std", numeric_only, ddof=ddof)

    def var(self, ddof: int = 1, numeric_only: bool = False):
        """Variances per group."""
        return self._method("var", numeric_only, ddof=ddof)

    def sem(self, ddof: int = 1, numeric_only: bool = False):
        """Standard errors of the mean per group."""
        return self._method("sem", numeric_only, ddof=ddof)

    def count(self):
        """Present values per group."""
        return self._method("count")

    def nunique(self, dropna: bool = True):
        """Distinct present values per group (missing ones count as one with dropna=False)."""
        return self._method("nunique", dropna=dropna)

    def any(self, skipna: bool = True):
        """Whether some value of the group is true."""
        return self._method("any", skipna=skipna)

    def all(self, skipna: bool = True):
        """Whether every value of the group is true."""
        return self._method("all", skipna=skipna)

    def size(self):
        """Rows per group: a Series (a frame with a ``size`` column with as_index=False)."""
        import pandas as pd

        ids = self._ids
        name = None
        sizes = ids.expand(ids.groups.sizes.copy(), "size", {})
        if self._one:
            name, position = self._value_columns()[0]
            sizes = self._aggregate(position, "size", {})
        series = pd.Series(sizes, index=ids.index, name=name, copy=False)
        if not self._as_index:
            return _keys_as_columns(series.rename("size").to_frame(), self._grouping[2])
        return series


def _check_unique(labels):
    """SpecificationError for an aggregation named twice, as pandas raises it."""
    if len(set(labels)) != len(labels):
        from pandas.errors import SpecificationError

        raise SpecificationError(
            f"orza_hash.{_OPERATION}: Function names must be unique if there is no new column "
            f"names assigned (aggregations {labels!r})"
        )


def _objects_of(values, column):
    """Values of an object column as objects (pandas infers a dtype for a Series' extremes of
    one, not for a frame's)."""
    if column.dtype == object and not isinstance(values, np.ndarray):
        return np.asarray(values, dtype=object)
    return values


def _objects_kept(values, index):
    """Values as a Series on `index`; an object array stays objects (pandas would infer
    strings from it, where its group-by keeps the object dtype)."""
    import pandas as pd

    dtype = object if isinstance(values, np.ndarray) and values.dtype == object else None
    return pd.Series(values, index=index, dtype=dtype, copy=False)


def _keys_as_columns(frame, keys):
    """The index levels as the first columns, as pandas' as_index=False puts them: a key
    that is also an aggregated column is not added again (one without a name is, as
    ``reset_index`` names it)."""
    labels = frame.columns if frame.columns.nlevels == 1 else list(frame.columns)  # whole labels
    added = [i for i, key in enumerate(keys) if key is None or key not in labels]
    if added:
        frame = frame.reset_index(level=added)
    if len(added) < len(keys):
        frame = frame.reset_index(drop=True)
    return frame


def _is_numeric(series):
    import pandas as pd

    return pd.api.types.is_numeric_dtype(series.dtype) or pd.api.types.is_bool_dtype(
        series.dtype
    )


def _how(func):
    """The aggregation name `func` stands for; AttributeError for names pandas does not have,
    NotImplementedError for those it has that are not computed here."""
    if isinstance(func, str):
        name = func
    else:
        try:
            name = _FUNCTIONS.get(func)
        except TypeError:
            name = None
        if name is None:
            if callable(func):
                return func  # applied to each group's values
            raise NotImplementedError(
                f"orza_hash.{_OPERATION}: the aggregation {func!r} is not one that orza_hash "
                f"computes ({', '.join(_aggregations.NAMES)}, a NumPy function of them, or a "
                "function of one's own)"
            )
    if name in _aggregations.NAMES:
        return name
    import pandas as pd

    if hasattr(pd.core.groupby.DataFrameGroupBy, name):
        raise NotImplementedError(
            f"orza_hash.{_OPERATION}: the aggregation {name!r} is not one that orza_hash "
            f"computes ({', '.join(_aggregations.NAMES)})"
        )
    raise AttributeError(
        f"orza_hash.{_OPERATION}: {name!r} is not a valid function for 'DataFrameGroupBy' object"
    )


def _label(func):
    """The column label pandas gives an aggregation in a list."""
    if isinstance(func, str):
        return func
    how = _how(func)
    if callable(how):
        from pandas.core.common import get_callable_name

        return get_callable_name(func) or repr(func)  # a partial takes its function's name
    return how


def _labels(funcs):
    """The labels of a list of aggregations: lambdas numbered <lambda_0>, <lambda_1>, ... when
    the list holds more than one aggregation, as pandas numbers them."""
    labels = [_label(func) for func in funcs]
    if len(funcs) > 1:
        number = 0
        for i, label in enumerate(labels):
            if label == "<lambda>":
                labels[i] = f"<lambda_{number}>"
                number += 1
    return labels


def _with_arguments(func, args):
    if not callable(func):
        raise NotImplementedError(
            f"orza_hash.{_OPERATION}: positional arguments {args!r} for {func!r} are not among "
            "the options orza_hash computes with"
        )

    def call(values, **options):
        return func(values, *args, **options)

    call.__name__ = getattr(func, "__name__", "<lambda>")
    return call


def _scalar_of(result):
    """A function's result for one group as the scalar pandas takes from it (a Series or
    array of one element gives its element, with pandas' warning)."""
    values = getattr(result, "_values", None)
    if values is not None and getattr(values, "ndim", 0) == 1 and len(values) == 1:
        import warnings

        import pandas as pd

        warnings.warn(
            "Converting a Series or array of length 1 into a scalar is deprecated and will be "
            "removed in a future version. If you wish to preserve the current behavior, have "
            "``func`` return scalars.",
            getattr(pd.errors, "Pandas4Warning", FutureWarning),
            stacklevel=5,
        )
        return values[0]
    return values if values is not None else result


def _cast_back(series, out):
    """Per-group results (objects) in the dtype pandas gives them: its own cast back to the
    column's kind where that loses nothing."""
    import pandas as pd

    cast = getattr(series.array, "_cast_pointwise_result", None)
    result = cast(out) if cast is not None else out
    if isinstance(result, np.ndarray) and result.dtype == object and result.size:
        return pd.Series(result).array  # pandas' inference, as its result Series makes it
    return result


# Options each aggregation takes, with pandas' defaults.
_OPTIONS = {
    "sum": {"min_count": 0}, "prod": {"min_count": 0}, "min": {"min_count": -1},
    "max": {"min_count": -1}, "first": {"min_count": -1, "skipna": True},
    "last": {"min_count": -1, "skipna": True}, "std": {"ddof": 1}, "var": {"ddof": 1},
    "sem": {"ddof": 1}, "nunique": {"dropna": True}, "any": {"skipna": True},
    "all": {"skipna": True},
}  # fmt: skip


def _checked(how, options):
    allowed = _OPTIONS.get(how, {})
    for option, value in options.items():
        if option == "numeric_only":
            continue
        if option not in allowed:
            raise TypeError(
                f"orza_hash.{_OPERATION}: the aggregation {how!r} got an unexpected keyword "
                f"argument {option!r}"
            )
        if option in ("min_count", "ddof") and not isinstance(value, (int, np.integer)):
            raise TypeError(
                f"orza_hash.{_OPERATION}: {option} of {how!r} must be an integer, not {value!r}"
            )
    return {k: v for k, v in options.items() if k != "numeric_only"}


def _changes(how, options):
    """Whether the options differ from pandas' defaults for `how`."""
    defaults = _OPTIONS.get(how, {})
    return any(defaults.get(k, object()) != v for k, v in options.items() if k != "numeric_only")


def groupby(
    df: Any,
    by: Any = None,
    as_index: bool = True,
    sort: bool = True,
    dropna: bool = True,
    observed: bool = True,
    level: Any = None,
) -> GroupBy:
    """The groups of `df` by integer keys, as ``df.groupby(by, as_index=as_index, sort=sort,
    dropna=dropna, observed=observed, level=level)`` forms them.

    Parameters
    ----------
    df : DataFrame or Series
        The frame to group, or a Series (its results are Series, as a SeriesGroupBy gives).
    by : label, array, Index, Series or list of these
        Key columns, of integer dtypes (pandas' nullable ones included), or index level names;
        keys of the rows as a NumPy array or Index (by position, of the rows' length) or a
        Series (aligned on the index; rows it lacks get no key); a list mixing them (a list of
        scalars that are not all labels, of the rows' length, is one key per row, as pandas
        takes it). Groupers, functions and dicts are refused.
    level : label, int or list of them
        Index levels to group by, by name or number, instead of `by`.
    as_index : bool
        Keys as the result's index (a MultiIndex for several keys); with False, as its first
        columns.
    sort : bool
        Groups in key order (missing keys last); without, in the order of first appearance.
    dropna : bool
        Leave out rows whose key is missing; with False they form groups of their own.
    observed : bool
        For categorical keys: True (pandas' default) groups the categories rows hold; False
        gives a group to every category (with several keys, to every combination of the
        categories with the other keys' observed values), as pandas does.

    Returns
    -------
    GroupBy
        With ``agg`` in every form ``DataFrameGroupBy.agg`` takes, ``[col]`` and ``[[cols]]``,
        and the methods sum, mean, min, max, count, size, nunique, first, last, std, var, sem,
        median, prod, any and all.

    Raises
    ------
    KeyError
        A key column the frame does not hold.
    TypeError
        A key column that does not hold integers, a flag that is not a bool, neither `by` nor
        `level`, or as_index=False for a Series.
    ValueError
        Key columns whose keys span more than 2**32 values, keys of another length than the
        rows', or a level the index does not have.
    NotImplementedError
        Groupers, functions, dicts, both `by` and `level`, or MultiIndex columns.

    Examples
    --------
    >>> import pandas as pd
    >>> import orza_hash
    >>> orders = pd.DataFrame({"customer": [3, 1, 3, 7], "store": [1, 1, 2, 1],
    ...                        "amount": [10.0, 5.0, 2.5, 1.0]})
    >>> orza_hash.groupby(orders, "customer").agg(total=("amount", "sum"),
    ...                                           orders=("amount", "size"))
              total  orders
    customer
    1           5.0       1
    3          12.5       2
    7           1.0       1
    >>> orza_hash.groupby(orders, ["store", "customer"])["amount"].mean()
    store  customer
    1      1           5.0
           3          10.0
           7           1.0
    2      3           2.5
    Name: amount, dtype: float64
    """
    from ._optional import pandas as pd

    series = isinstance(df, pd.Series)
    if not series and not isinstance(df, pd.DataFrame):
        _key_columns.refuse_other_frame(df, _OPERATION, "df")
        raise TypeError(
            f"orza_hash.{_OPERATION}: df must be a DataFrame or a Series, not {type(df).__name__}"
        )
    if not series and df.columns.nlevels != 1:
        raise NotImplementedError(
            f"orza_hash.{_OPERATION}: group-bys of frames whose columns are a MultiIndex are "
            "not among those orza_hash computes"
        )
    as_index = _check_flag(as_index, "as_index")
    sort = _check_flag(sort, "sort")
    dropna = _check_flag(dropna, "dropna")
    observed = _check_flag(observed, "observed")
    if series and not as_index:
        raise TypeError(f"orza_hash.{_OPERATION}: as_index=False only valid with DataFrame")
    keys, grouping = _grouping_of(df, by, level)
    frame = df.to_frame(name=df.name) if series else df
    if not observed and not dropna:
        _keys.refuse_unobserved(grouping[0], grouping[1], _OPERATION)
    grouped = GroupBy(frame, keys, as_index, sort, dropna, observed=observed, grouping=grouping)
    return grouped[df.name] if series else grouped


def _refuse_form(what):
    raise NotImplementedError(
        f"orza_hash.{_OPERATION}: groups given as {what} are not among those orza_hash computes"
    )


def _grouping_of(obj, by, level):
    """(the key columns of `obj` that are left out of the values, (the frame of the keys, its
    key columns, the names pandas gives the index levels)) for ``obj.groupby(by, level=...)``:
    key columns by name; arrays, Index and Series (aligned on `obj`'s index, as pandas aligns
    them) and index levels as columns of a frame of their own."""
    import pandas as pd

    series = isinstance(obj, pd.Series)
    if level is not None:
        if by is not None:
            _refuse_form("both by and level")
        levels = list(level) if isinstance(level, (list, tuple)) else [level]
        if not levels:
            raise ValueError(f"orza_hash.{_OPERATION}: level must name at least one index level")
        found = [_level_of(obj.index, one) for one in levels]
        return [], _key_frame(obj, found)
    if by is None:
        raise TypeError(f"orza_hash.{_OPERATION}: You have to supply one of 'by' and 'level'")
    if isinstance(by, (pd.Series, pd.Index, np.ndarray, pd.api.extensions.ExtensionArray)):
        by = [by]
    keys = list(by) if isinstance(by, (list, tuple)) else [by]
    if not keys:
        raise ValueError(f"orza_hash.{_OPERATION}: by must name at least one key column")
    if isinstance(by, list) and len(by) == len(obj) and not _all_labels(obj, by):
        from pandas.core.common import asarray_tuplesafe

        keys = [asarray_tuplesafe(by)]  # a list of keys, one per row, as pandas reads it
    columns, found = [], []
    for key in keys:
        if isinstance(key, pd.Grouper):
            _refuse_form("Groupers")
        if isinstance(key, pd.MultiIndex):  # pandas groups by its tuples
            _refuse_form("a MultiIndex")
        if isinstance(key, pd.Series):
            if not series and _is_column(obj, key):
                key = key.name  # the frame's own column: a key column
            else:
                aligned = key if key.index.equals(obj.index) else key.reindex(obj.index)
                found.append((key.name, aligned.array))
                continue
        if isinstance(key, (pd.Index, np.ndarray, pd.api.extensions.ExtensionArray)):
            if getattr(key, "ndim", 1) != 1:
                _refuse_form(f"arrays of {key.ndim} dimensions")
            if len(key) != len(obj):
                raise ValueError(
                    f"orza_hash.{_OPERATION}: Grouper and axis must be same length (by holds "
                    f"{len(key)} keys for {len(obj)} rows)"
                )
            found.append((getattr(key, "name", None), pd.Series(key, copy=False).array))
            continue
        try:
            hash(key)
        except TypeError:
            _refuse_form(type(key).__name__)
        level_name = key is not None and key in obj.index.names
        if series and level_name:  # a Series' index level by its name
            found.append(_level_of(obj.index, key))
            continue
        if series or callable(key):
            _refuse_form(f"{type(key).__name__} (labels or functions of the index)")
        if key not in obj.columns and level_name:
            found.append(_level_of(obj.index, key))  # an index level by its name
            continue
        if key not in obj.columns:
            raise KeyError(f"orza_hash.{_OPERATION}: the frame has no column {key!r} (by)")
        columns.append(key)
        found.append((key, None))
    if all(values is None for _, values in found):
        return columns, (obj, columns, columns)  # key columns only: the frame's own
    found = [(name, obj[name].array if values is None else values) for name, values in found]
    return columns, _key_frame(obj, found)


def _all_labels(obj, keys):
    """Whether every key of the list is a column or index level name of `obj` (else pandas
    takes the list as the keys of the rows), or not a label at all."""
    import pandas as pd

    for key in keys:
        try:
            hash(key)
        except TypeError:
            return True
        if isinstance(key, pd.Grouper) or callable(key):
            return True
        if isinstance(obj, pd.Series) or not (key in obj.columns or key in obj.index.names):
            return False
    return True


def _is_column(frame, key):
    """Whether the Series `key` is the frame's column of its name (pandas takes it as that key
    column, left out of the values); another Series of that name is not, an ambiguous one is
    refused."""
    if key.name is None or key.name not in frame.columns:
        return False
    column = frame[key.name]
    if not (isinstance(column.array, np.ndarray) or hasattr(column.array, "_ndarray")):
        if column is key:
            return True
        _refuse_form(f"a Series named as the column {key.name!r} of a dtype without NumPy values")
    return np.shares_memory(np.asarray(key.array), np.asarray(column.array))


def _level_of(index, level):
    """(name, values) of an index level given by name or number, with pandas' errors."""
    from ._optional import pandas as pd

    if isinstance(index, pd.MultiIndex):
        number = index._get_level_number(level)
    elif isinstance(level, (int, np.integer)) and not isinstance(level, bool):
        if level > 0 or level < -1:
            raise ValueError(
                f"orza_hash.{_OPERATION}: level > 0 or level < -1 only valid with MultiIndex "
                f"(level {level!r})"
            )
        number = 0
    elif level != index.name:
        raise ValueError(
            f"orza_hash.{_OPERATION}: level name {level} is not the name of the index (level)"
        )
    else:
        number = 0
    return index.names[number], index.get_level_values(number).array


def _key_frame(obj, found):
    """The frame of keys [(name, values)], one column per key (numbered), on obj's index."""
    from ._optional import pandas as pd

    frame = pd.DataFrame(
        {number: values for number, (_, values) in enumerate(found)}, index=obj.index, copy=False
    )
    return frame, list(range(len(found))), [name for name, _ in found]
