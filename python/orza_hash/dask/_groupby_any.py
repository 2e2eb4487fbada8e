"""The group-by of orza_hash.dask for keys of every dtype, several key columns and every form
of ``DataFrameGroupBy.agg``: partial states per partition and per key (each a frame whose first
columns are the keys), combined in a tree by `orza_hash.groupby` itself, then finished.

The states combine exactly across partitions: sums, products, minima, maxima, counts, sizes,
any and all of their own kind; means as float64 sums and counts; first and last in partition
order; variances (std, sem) as (count, mean, sum of squared deviations), merged as Chan et al.
merge them; nunique as the distinct (keys, value) pairs.
"""

from __future__ import annotations

from typing import Any

import numpy as np

from .. import _grouping
from ..merge import merge as merge_frames
from . import _rows

# aggregation -> [(state, its aggregation over rows, its aggregation over states)]
_SIMPLE = {
    "sum": [("sum", "sum", "sum")],
    "prod": [("prod", "prod", "prod")],
    "min": [("min", "min", "min")],
    "max": [("max", "max", "max")],
    "first": [("first", "first", "first")],
    "last": [("last", "last", "last")],
    "any": [("any", "any", "any")],
    "all": [("all", "all", "all")],
    "count": [("count", "count", "sum")],
    "size": [("size", "size", "sum")],
    "mean": [("fsum", "sum", "sum"), ("count", "count", "sum")],
}
_SPREAD = ("var", "std", "sem")
TAKEN = (*_SIMPLE, *_SPREAD, "nunique")
_OPERATION = "dask.groupby_agg"


def _state(name, state):
    return f"{name}\x00{state}"


def outputs(meta_frame, by, func, named):
    """[(label, column, aggregation)] of the result's columns, in pandas' order."""
    if func is None:
        if not named:
            raise TypeError(
                f"orza_hash.{_OPERATION}: agg needs func or tuples of (column, aggfunc) as "
                "keywords (named aggregation)"
            )
        out = []
        for label, wanted in named.items():
            if not (isinstance(wanted, tuple) and len(wanted) == 2):
                raise TypeError(
                    f"orza_hash.{_OPERATION}: named aggregation {label!r} must be a tuple "
                    f"(column, aggfunc), not {wanted!r}"
                )
            out.append((label, wanted[0], _name(wanted[1], "agg")))
        return out
    if named:
        raise TypeError(
            f"orza_hash.{_OPERATION}: named aggregations {list(named)!r} beside agg={func!r}: "
            "give one or the other"
        )
    values = [name for name in meta_frame.columns if name not in by]
    if isinstance(func, dict):
        nested = any(isinstance(f, (list, tuple)) for f in func.values())
        out = []
        for name, funcs in func.items():
            for f in funcs if isinstance(funcs, (list, tuple)) else [funcs]:
                how = _name(f, f"agg[{name!r}]")
                out.append(((name, how) if nested else name, name, how))
        return out
    if isinstance(func, (list, tuple)):
        hows = [_name(f, "agg") for f in func]
        return [((name, how), name, how) for name in values for how in hows]
    how = _name(func, "agg")
    if how == "size":  # a Series of the group sizes
        return [("size", by[0], "size")]
    return [(name, name, how) for name in values]


def _name(func, argument):
    """The aggregation name of `func`, or the refusal pandas' exception types give."""
    how = _grouping._FUNCTIONS.get(func, func) if not isinstance(func, str) else func
    if how in TAKEN:
        return how
    if isinstance(how, str) and not hasattr(_pandas_groupby(), how):
        raise AttributeError(
            f"orza_hash.{_OPERATION}: {argument}: {how!r} is not a valid function for "
            "'DataFrameGroupBy' object"
        )
    raise NotImplementedError(
        f"orza_hash.{_OPERATION}: {argument}: {how!r} does not combine across partitions here; "
        f"the aggregations taken are {', '.join(TAKEN)}"
    )


def _pandas_groupby():
    import pandas as pd

    return pd.core.groupby.DataFrameGroupBy


class Plan:
    """What the partial frames hold and how the result is made of them."""

    def __init__(self, meta_frame, by, outputs):
        self.by = list(by)
        self.outputs = outputs
        self.simple = []  # [(column, state, row aggregation, state aggregation)]
        self.spread = []  # columns whose variances are asked for
        self.distinct = []  # columns whose nunique is asked for
        for _, name, how in outputs:
            kind = getattr(meta_frame[name].dtype, "kind", "O") if name in meta_frame else "O"
            if how in ("mean", *_SPREAD) and kind in "mM":
                raise NotImplementedError(
                    f"orza_hash.{_OPERATION}: {how} of column {name!r} of dtype "
                    f"{meta_frame[name].dtype}: means and spreads of times are not combined "
                    "across partitions here"
                )
            if how in _SIMPLE:
                for state, over_rows, over_states in _SIMPLE[how]:
                    entry = (name, state, over_rows, over_states)
                    if entry not in self.simple:
                        self.simple.append(entry)
            elif how in _SPREAD and name not in self.spread:
                self.spread.append(name)
            elif how == "nunique" and name not in self.distinct:
                self.distinct.append(name)
        self.meta = meta_frame


def _groups(frame, by):
    return _grouping.groupby(frame, by, as_index=False, sort=True, observed=True)


def partial(part, plan):
    """The states of one partition: (the frame of simple and spread states, {column: the
    distinct (keys, value) pairs})."""
    import pandas as pd

    _rows.check_dtypes(part, plan.meta, plan.by, "groupby_agg")
    keys = part[plan.by]
    simple = {}
    for name, state, over_rows, _ in plan.simple:
        column = part[name]
        if state == "fsum":  # means from float64 values: integer sums may wrap
            column = column.astype("Float64" if _masked(column) else np.float64)
        simple[_state(name, state)] = column.rename(None)
    for name in plan.spread:
        values = part[name].astype(np.float64)  # NA as NaN
        present = values.notna()
        simple[_state(name, "n")] = present.astype(np.int64).rename(None)
        simple[_state(name, "mean")] = values.where(present, 0.0).rename(None)
        simple[_state(name, "m2")] = pd.Series(0.0, index=part.index)
    rows = pd.concat([keys, pd.DataFrame(simple, index=part.index)], axis=1)
    hows = {label: over for label, over in _row_hows(plan)}
    states = _combine_frame(rows, plan, hows)
    pairs = {name: _pairs(part[[*plan.by, name]], plan.by) for name in plan.distinct}
    return states, pairs


def _masked(series):
    import pandas as pd

    return isinstance(series.dtype, pd.api.extensions.ExtensionDtype) and series.dtype.kind in "iub"


def _row_hows(plan):
    for name, state, over_rows, _ in plan.simple:
        yield _state(name, state), over_rows


def _state_hows(plan):
    for name, state, _, over_states in plan.simple:
        yield _state(name, state), over_states


def _combine_frame(frame, plan, hows):
    """One row of states per key of `frame` (keys ascending), the simple states aggregated by
    `hows` and the spread states merged."""
    import pandas as pd

    named = {label: (label, how) for label, how in hows.items()}
    if not named and not plan.spread:  # nunique alone: the keys of the groups
        return _groups(frame.assign(**{"\x00": 0}), plan.by).agg(**{"\x00": ("\x00", "size")})[
            plan.by
        ]
    if plan.spread:
        frame = frame.copy()
        for name in plan.spread:  # sums of n * mean, made means after the group-by
            n, mean = _state(name, "n"), _state(name, "mean")
            frame[mean + "\x00w"] = frame[n] * frame[mean]
            named[n] = (n, "sum")
            named[mean] = (mean + "\x00w", "sum")
    out = _groups(frame, plan.by).agg(**named)
    if plan.spread:
        with np.errstate(invalid="ignore", divide="ignore"):
            for name in plan.spread:
                n, mean = _state(name, "n"), _state(name, "mean")
                out[mean] = np.where(out[n] > 0, out[mean] / out[n], 0.0)
        # Each state's squared deviation from its group's mean, as Chan et al. merge them.
        means = out[[*plan.by, *(_state(name, "mean") for name in plan.spread)]]
        joined = merge_frames(
            frame[[*plan.by, *(_state(c, s) for c in plan.spread for s in ("n", "mean", "m2"))]],
            means, on=plan.by, how="left", suffixes=("", "\x00g"),
        )  # fmt: skip
        squares = {}
        for name in plan.spread:
            n, mean, m2 = (_state(name, s) for s in ("n", "mean", "m2"))
            delta = joined[mean].to_numpy() - joined[mean + "\x00g"].to_numpy()
            squares[m2] = joined[m2].to_numpy() + joined[n].to_numpy() * np.where(
                joined[n].to_numpy() > 0, delta, 0.0
            ) ** 2
        summed = pd.concat([joined[plan.by], pd.DataFrame(squares, index=joined.index)], axis=1)
        m2s = _groups(summed, plan.by).agg(**{label: (label, "sum") for label in squares})
        for label in squares:
            out[label] = m2s[label].to_numpy()
    return out


def _pairs(frame, by):
    """The distinct (keys, value) pairs of the frame (missing values left out)."""
    return _groups(frame, [*by, frame.columns[-1]]).size()[list(frame.columns)]


def combine(partials, plan):
    """Partial states of the same layout combined into one."""
    import pandas as pd

    if len(partials) == 1:
        return partials[0]
    frame = pd.concat([states for states, _ in partials], ignore_index=True)
    states = _combine_frame(frame, plan, dict(_state_hows(plan)))
    pairs = {}
    for name in plan.distinct:
        joined = pd.concat([p[name] for _, p in partials], ignore_index=True)
        pairs[name] = _pairs(joined, plan.by)
    return states, pairs


def finish(last, plan, meta):
    """The result frame (or Series) of the combined states."""
    import pandas as pd

    states, pairs = last
    index = (
        pd.Index(states[plan.by[0]], name=plan.by[0])
        if len(plan.by) == 1
        else pd.MultiIndex.from_frame(states[plan.by])
    )
    data = []
    for label, name, how in plan.outputs:
        data.append(_output(states, pairs, plan, index, name, how))
    frame = pd.DataFrame(dict(enumerate(data)), index=index)
    if isinstance(meta, pd.Series):
        series = frame.iloc[:, 0]
        series.name = meta.name
        return _cast(series, meta.dtype)
    frame.columns = meta.columns
    for position, dtype in enumerate(meta.dtypes):
        frame.isetitem(position, _cast(frame.iloc[:, position], dtype))
    return frame


def _cast(series, dtype):
    if series.dtype == dtype or dtype == object:
        return series
    return series.astype(dtype)


def _output(states, pairs, plan, index, name, how):
    if how in _SPREAD:
        n = states[_state(name, "n")].to_numpy().astype(np.float64)
        m2 = states[_state(name, "m2")].to_numpy()
        with np.errstate(invalid="ignore", divide="ignore"):
            var = np.where(n > 1, m2 / (n - 1), np.nan)
            if how == "var":
                return var
            std = np.sqrt(var)
            return std if how == "std" else std / np.sqrt(n)
    if how == "nunique":
        import pandas as pd

        found = _groups(pairs[name], plan.by).size()
        keys = (
            pd.Index(found[plan.by[0]])
            if len(plan.by) == 1
            else pd.MultiIndex.from_frame(found[plan.by])
        )
        counts = pd.Series(found["size"].to_numpy(), index=keys)
        return counts.reindex(index, fill_value=0).to_numpy().astype(np.int64)
    if how == "mean":
        total = states[_state(name, "fsum")]
        count = states[_state(name, "count")].to_numpy()
        with np.errstate(invalid="ignore", divide="ignore"):
            return (total / np.where(count > 0, count, np.nan)).array
    return states[_state(name, how)].array


def cut(last, plan, count):
    """Partial states cut into `count` pieces by a hash of their keys (equal keys: one piece)."""
    states, pairs = last
    piece = (_rows.row_words(states, plan.by, "groupby_agg").view(np.uint64) % np.uint64(count))
    out = []
    for j in range(count):
        mine = {}
        for name, frame in pairs.items():
            words = _rows.row_words(frame, plan.by, "groupby_agg").view(np.uint64)
            mine[name] = frame[words % np.uint64(count) == j]
        out.append((states[piece == j], mine))
    return tuple(out)
