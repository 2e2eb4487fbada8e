"""groupby_agg of a Dask DataFrame: partial aggregates per partition, combined in a tree."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np

from .. import _key_columns, _keys
from ..groupby import Groups, _Column, mean_as_pandas, specs, sum_as_pandas
from ..merge import key_name
from . import _groupby_any, _options, _rows
from ._graph import task

if TYPE_CHECKING:
    import dask.dataframe as dd

# What each aggregation keeps per partition, and how partial states combine.
_STATES = {
    "sum": ("total",),
    "mean": ("ftotal", "count"),  # float64 sums: integer sums may wrap
    "count": ("count",),
    "size": ("size",),
    "min": ("min",),
    "max": ("max",),
}
_COMBINE = {
    "total": "total",
    "ftotal": "total",
    "count": "total",
    "size": "total",
    "min": "min",
    "max": "max",
}


def groupby_agg(
    ddf: dd.DataFrame,
    by: str | list[str],
    agg: Any = None,
    *,
    split_every: int | bool | None = 8,
    split_out: int = 1,
    **named: Any,
) -> dd.DataFrame:
    """``ddf.groupby(by).agg(agg, **named)`` computing to the same frame as pandas gives.

    Keys are one column or several (``by=[a, b]``: a MultiIndex) of every dtype that
    `orza_hash.groupby` takes (integers, bools, floats, datetimes, timedeltas, categoricals,
    strings; nullable and Arrow-backed), grouped as pandas groups them by default (missing keys
    left out, categoricals observed). ``agg`` takes pandas' forms: a name, a list of names, a
    dict of column -> name or list, or None with named aggregations ``label=(column, name)``.
    The aggregations are those whose partial states combine exactly across partitions: sum,
    prod, mean, min, max, first, last, count, size, any, all, var, std, sem (ddof 1) and
    nunique; another name pandas knows raises NotImplementedError, one it does not
    AttributeError, both naming the argument. For keys other than one integer column, or
    aggregations other than sum, mean, min, max, count and size of NumPy columns, the partial
    states are frames that `orza_hash.groupby` combines (`_groupby_any`), and with `split_out`
    > 1 they are cut by a hash of the keys: each result partition is then in key order, the
    partitions not (``compute().sort_index()`` orders them).

    Each partition reduces its rows to one row per key of partial states (sums, counts, sizes,
    minima, maxima, through the compacting table's dense ids); the partial frames are combined
    `split_every` at a time in a tree of tasks, the same way, and the last task makes the
    result. What moves between workers is one row per key and partition. With `split_out` > 1
    the partial frames are cut into that many ranges of keys (bounds from the first partial
    frame's keys), each range combined in its own tree: the result has `split_out` partitions
    in key order, combined in parallel, for many groups on many workers.

    `split_every` is an integer of at least 2, False (all partial frames in one task) or None
    (8); `split_out` a positive integer. Other values raise TypeError or ValueError naming the
    argument before any graph is built. Task names are tokens of the inputs and options, so
    the same call gives the same graph.
    """
    import dask.dataframe as dd

    split_every = _options.split_every(split_every, "groupby_agg")
    split_out = _options.positive_integer(split_out, "split_out", "groupby_agg", none=False)
    if not _integer_key_and_sums(ddf._meta, by, agg, named):
        return _groupby_any_keys(ddf, by, agg, named, split_every, split_out)
    by = key_name(by, "groupby_agg")
    meta_frame = ddf._meta
    key = _keys.integers_only(_key_columns.read(meta_frame, by, "groupby_agg"), "groupby_agg")
    wanted, nested = specs(meta_frame, by, agg)
    dtypes = {name: meta_frame[name].dtype for name, _ in wanted}
    meta = ddf.groupby(by).agg(agg)._meta
    partials = [task(_partial, part, by, wanted) for part in ddf.to_delayed()]
    if split_out > 1:
        bounds = task(_bounds, partials[0], split_out)
        cut = [task(_cut, part, bounds, nout=split_out) for part in partials]
        ranges = [[pieces[j] for pieces in cut] for j in range(split_out)]
    else:
        ranges = [partials]
    finals = []
    for layer in ranges:
        width = split_every or len(layer)  # False: every partial frame in one task
        while len(layer) > 1:
            layer = [
                task(_combine, layer[start : start + width], wanted)
                for start in range(0, len(layer), width)
            ]
        finals.append(task(_finish, layer[0], by, wanted, nested, dtypes, key.dtype))
    return dd.from_delayed(finals, meta=meta, verify_meta=False)


def _integer_key_and_sums(meta_frame, by, agg, named):
    """Whether the group-by is of one integer key column and a dict of the aggregations of
    `_STATES` of NumPy columns (made through the compacting table's ids directly)."""
    if named or not isinstance(agg, dict) or not agg:
        return False
    if isinstance(by, (list, tuple)):
        if len(by) != 1:
            return False
        by = by[0]
    if by not in meta_frame.columns or _key_columns.read(meta_frame, by, "groupby_agg").key:
        return False
    for name, names in agg.items():
        dtype = meta_frame[name].dtype if name in meta_frame.columns else None
        if not (isinstance(dtype, np.dtype) and dtype.kind in "biuf") or name == by:
            return False
        names = names if isinstance(names, (list, tuple)) else [names]
        if not all(isinstance(how, str) and how in _STATES for how in names):
            return False
    return True


def _groupby_any_keys(ddf, by, agg, named, split_every, split_out):
    import dask.dataframe as dd

    names = list(by) if isinstance(by, (list, tuple)) else [by]
    meta_frame = ddf._meta
    _rows.refuse_unknown_categories(meta_frame, names, "groupby_agg")
    outputs = _groupby_any.outputs(meta_frame, names, agg, named)  # refusals name arguments
    meta = meta_frame.groupby(names if isinstance(by, list) else by).agg(agg, **named)
    plan = _groupby_any.Plan(meta_frame, names, outputs)
    partials = [task(_groupby_any.partial, part, plan) for part in ddf.to_delayed()]
    if split_out > 1:
        cut = [task(_groupby_any.cut, part, plan, split_out, nout=split_out) for part in partials]
        ranges = [[pieces[j] for pieces in cut] for j in range(split_out)]
    else:
        ranges = [partials]
    finals = []
    for layer in ranges:
        width = split_every or len(layer)
        while len(layer) > 1:
            layer = [
                task(_groupby_any.combine, layer[start : start + width], plan)
                for start in range(0, len(layer), width)
            ]
        finals.append(task(_groupby_any.finish, layer[0], plan, meta))
    return dd.from_delayed(finals, meta=meta, verify_meta=False)


def _bounds(partial, count):
    """`count - 1` keys that cut a partial frame's (ascending) keys into `count` even ranges."""
    keys = partial.iloc[:, 0].to_numpy()
    if keys.size == 0:
        return np.zeros(count - 1, dtype=np.int64)
    return keys[(np.arange(1, count) * keys.size) // count]


def _cut(partial, bounds):
    """A partial frame (keys ascending) cut at `bounds`: range j holds keys in
    [bounds[j - 1], bounds[j])."""
    edges = np.searchsorted(partial.iloc[:, 0].to_numpy(), bounds, side="left")
    edges = [0, *edges.tolist(), len(partial)]
    return tuple(partial.iloc[a:b] for a, b in zip(edges[:-1], edges[1:]))


def _state_columns(wanted):
    """[(value column, state)] that the partial frames hold, in order."""
    out = []
    for name, names in wanted:
        for what in names:
            for state in _STATES[what]:
                if (name, state) not in out:
                    out.append((name, state))
    return out


def _label(name, state):
    return f"{name}\x00{state}"


def _partial(part, by, wanted):
    import pandas as pd

    # Each partition's keys are checked as the meta's were: a partition may hold another dtype.
    key = _keys.integers_only(_key_columns.read(part, by, "groupby_agg"), "groupby_agg")
    groups = Groups(key)
    data = {by: groups.keys}
    columns = {}
    for name, state in _state_columns(wanted):
        if name not in columns:
            columns[name] = _Column(groups, name, groups.rows_of(part[name].to_numpy()))
        values = columns[name].get(state)[groups.order]
        if state == "total" and columns[name].values.dtype.kind in "biu":
            values = values.astype(np.int64)  # exact: float totals of integers are exact
        data[_label(name, state)] = values
    return pd.DataFrame(data)


def _combine(partials, wanted):
    """Partial frames of the same layout combined into one: one row per key, ascending."""
    import pandas as pd

    frame = pd.concat(partials, ignore_index=True) if len(partials) > 1 else partials[0]
    by = frame.columns[0]
    groups = Groups(_key_columns.read(frame, by, "groupby_agg"))
    data = {by: groups.keys}
    for name, state in _state_columns(wanted):
        label = _label(name, state)
        column = _Column(groups, label, frame[label].to_numpy())
        values = column.get(_COMBINE[state])[groups.order]
        if _COMBINE[state] == "total" and column.values.dtype.kind in "iu":
            values = values.astype(np.int64)
        data[label] = values
    return pd.DataFrame(data)


def _finish(states, by, wanted, nested, dtypes, key_dtype):
    import pandas as pd

    data = {}
    for name, names in wanted:
        dtype = dtypes[name]
        for what in names:
            if what == "sum":
                values = sum_as_pandas(states[_label(name, "total")].to_numpy(), dtype)
            elif what == "mean":
                values = mean_as_pandas(
                    states[_label(name, "ftotal")].to_numpy(),
                    states[_label(name, "count")].to_numpy(),
                    dtype,
                )
            elif what in ("count", "size"):
                values = states[_label(name, what)].to_numpy().astype(np.int64)
            else:
                values = states[_label(name, what)].to_numpy().astype(dtype)
            data[(name, what) if nested else name] = values
    keys = states[by].to_numpy()
    if isinstance(key_dtype, np.dtype):
        index = pd.Index(keys.astype(key_dtype), name=by)
    else:
        index = pd.Index(pd.array(keys.astype(key_dtype.numpy_dtype), dtype=key_dtype), name=by)
    frame = pd.DataFrame(data, index=index, copy=False)
    if nested:
        frame.columns = pd.MultiIndex.from_tuples(list(data), names=[None, None])
    return frame
