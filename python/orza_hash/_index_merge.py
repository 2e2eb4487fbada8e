"""merge of two plain frames on their (flat) indexes, laid out by the package: the row pairs
of the index labels from the tables, every column of both sides gathered as `assemble`
gathers them, and the joined index as ``Index.join`` makes it."""

from __future__ import annotations

_HOWS = ("inner", "left", "right", "outer")


def index_merge(left, right, how, sort, suffixes, indicator):
    """``merge(left, right, left_index=True, right_index=True, ...)`` where the package lays it
    out (plain DataFrames with flat indexes and flat columns, the four joins), else None."""
    import pandas as pd

    from ._merge_frames import _index_levels, _indicator_name, _joined_index
    from .merge import assemble, join_rows

    if how not in _HOWS or type(left) is not pd.DataFrame or type(right) is not pd.DataFrame:
        return None
    if left.attrs or right.attrs or left.columns.nlevels != 1 or right.columns.nlevels != 1:
        return None
    left_ax, right_ax = left.index, right.index
    if isinstance(left_ax, pd.MultiIndex) or isinstance(right_ax, pd.MultiIndex):
        return None  # pandas joins two MultiIndexes on the levels they name alike
    if not isinstance(sort, bool) or not tables_join(left_ax, right_ax):
        return None  # pandas' refusal, or Index.join's casts of indexes of unlike dtypes
    name = _indicator_name(indicator, left, right)
    # Index.join drops `sort` when the dtypes differ (an outer join still sorts).
    sort = sort and left_ax.dtype == right_ax.dtype
    left_rows, right_rows = join_rows(_index_levels(left_ax), _index_levels(right_ax), how, sort)
    if _in_order(left_rows, len(left)) or _in_order(right_rows, len(right)):
        # A side taken whole and in order: pandas' layout keeps its columns (copy-on-write
        # views of them), which gathered columns would not.
        return None
    frame = assemble(left, right, [], left_rows, right_rows, suffixes, indicator=name)
    frame.index = _joined_index(left_ax, right_ax, left_rows, right_rows, how)
    return frame


def _in_order(rows, count):
    """Whether `rows` are 0 .. count - 1 in order."""
    import numpy as np

    return rows.size == count and bool(np.array_equal(rows, np.arange(count)))


def tables_join(left_ax, right_ax):
    """Whether the tables join these flat indexes as Index.join does: of one dtype, or both of
    numbers that compare as numbers without a cast to objects (not uint64 with signed ones).
    Index.join casts others (numbers with strings or datetimes) to a common dtype first."""
    if left_ax.dtype == right_ax.dtype:
        return True
    kinds = {getattr(left_ax.dtype, "kind", "O"), getattr(right_ax.dtype, "kind", "O")}
    return kinds <= {"i", "u", "f"} and kinds != {"i", "u"}
