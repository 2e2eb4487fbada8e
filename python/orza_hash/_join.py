"""join: ``DataFrame.join``, the other frames joined by their index, through the tables.

One frame (or named Series) is a merge of the left frame's index, or its `on` columns, with
the other frame's index (`_merge_frames.merge_frames`). A list of frames whose indexes are all
unique is aligned on the union (or intersection) of the indexes, as pandas aligns them, each
frame's rows found by a lookup of the result's labels in its index; a list with a repeated
index label is joined one frame at a time, as pandas joins it.
"""

from __future__ import annotations

import warnings
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _key_columns
from ._merge_frames import _index_levels as index_levels
from ._index_merge import tables_join
from ._merge_frames import merge_frames
from .merge import join_rows

if TYPE_CHECKING:
    import pandas as pd


class _NoDefault:
    def __repr__(self):
        return "<no default>"


_NO_DEFAULT = _NoDefault()


def join(
    left: pd.DataFrame,
    other: Any,
    on: Any = None,
    how: str = "left",
    lsuffix: str | _NoDefault = _NO_DEFAULT,
    rsuffix: str | _NoDefault = _NO_DEFAULT,
    sort: bool = False,
    validate: str | None = None,
    *,
    suffixes: tuple[str | None, str | None] | _NoDefault = _NO_DEFAULT,
) -> pd.DataFrame:
    """Joins the columns of other frames by their index, as ``DataFrame.join`` does.

    ``join(left, other, ...)`` gives the same rows, columns, dtypes, order, index and errors
    as ``left.join(other, ...)``. The matches are found through hash tables: a MultiTable on
    the other frame's index, probed with the left frame's index or `on` columns.

    Parameters
    ----------
    left : DataFrame
        The frame whose index (or `on` columns) is joined.
    other : DataFrame, named Series, or a list of them
        Joined by its index; a list is joined on the indexes alone.
    on : label or list of labels, optional
        Columns (or index levels) of `left` matched against `other`'s index (its levels, in
        order, for several labels); by default `left`'s index.
    how : {"left", "right", "outer", "inner", "cross", "left_anti", "right_anti"}
        The kind of join: left follows `left`'s rows, right `other`'s, inner keeps the left
        order of the matches, outer is in key order (the anti joins where the installed
        pandas has them).
    lsuffix, rsuffix : str
        Added to the names of the columns both sides hold (deprecated by pandas 3.1 for
        `suffixes`, with the same warning).
    sort : bool
        Put the result in key order.
    validate : {"1:1", "1:m", "m:1", "m:m", "one_to_one", ...}, optional
        Checks that the keys of a side are unique.
    suffixes : pair of str or None, keyword only
        The suffixes as one pair (pandas 3.1 and later); ``("", "")`` by default.

    Returns
    -------
    DataFrame
        The joined frame.

    Raises
    ------
    TypeError
        A `left` that is not a DataFrame, an `other` that holds no frames, or keys that the
        tables do not take (the column is named).
    ValueError
        Columns both sides hold without a suffix, a Series without a name, or `on` or
        suffixes given with a list of frames; an unknown `how`.
    pandas.errors.MergeError
        Keys that fail `validate`, or `on` labels that do not match `other`'s index levels.

    Examples
    --------
    >>> import pandas as pd
    >>> import orza_hash
    >>> orders = pd.DataFrame({"customer": [3, 1, 3, 7], "amount": [10.0, 5.0, 2.5, 1.0]})
    >>> cities = pd.DataFrame({"city": ["Oslo", "Lima", "Pune"]}, index=[1, 3, 4])
    >>> orza_hash.join(orders, cities, on="customer")
       customer  amount  city
    0         3    10.0  Lima
    1         1     5.0  Oslo
    2         3     2.5  Lima
    3         7     1.0   NaN
    >>> orza_hash.join(cities, [pd.Series([20, 30], index=[3, 1], name="age")], how="inner")
       city  age
    1  Oslo   30
    3  Lima   20
    """
    from ._optional import pandas as pd

    _key_columns.refuse_other_frame(left, "join", "left")
    if not isinstance(left, pd.DataFrame):
        raise TypeError(f"orza_hash.join: left must be a DataFrame, not {type(left)}")
    _key_columns.refuse_other_frame(other, "join", "other")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = _join(pd, left, other, on, how, lsuffix, rsuffix, sort, validate, suffixes)
    for warning in caught:  # pointing at the caller, as pandas' own do
        warnings.warn(warning.message, warning.category, stacklevel=2)
    return result


def _join(pd, left, other, on, how, lsuffix, rsuffix, sort, validate, suffixes):
    resolved = _suffixes(pd, lsuffix, rsuffix, suffixes)
    if isinstance(other, pd.Series):
        if other.name is None:
            raise ValueError("orza_hash.join: Other Series must have a name")
        other = pd.DataFrame({other.name: other})
    if isinstance(other, pd.DataFrame):
        if how == "cross":
            return merge_frames(left, other, how, on, None, None, False, False, sort, resolved,
                                False, validate)  # fmt: skip
        return merge_frames(left, other, how, None, on, None, on is None, True, sort, resolved,
                            False, validate)  # fmt: skip
    if on is not None:
        raise ValueError(
            "orza_hash.join: Joining multiple DataFrames only supported for joining on index"
        )
    if any(resolved):
        raise ValueError("orza_hash.join: Suffixes not supported when joining multiple DataFrames")
    try:
        others = list(other)
    except TypeError:
        raise TypeError(
            f"orza_hash.join: other must be a DataFrame, a named Series or a list of them, "
            f"not {type(other)}"
        ) from None
    frames = [left, *others]
    for position, frame in enumerate(others):
        _key_columns.refuse_other_frame(frame, "join", f"other[{position}]")
        if not isinstance(frame, (pd.DataFrame, pd.Series)):
            raise TypeError(
                f"orza_hash.join: cannot concatenate object of type '{type(frame)}'; only "
                f"Series and DataFrame objs are valid (other[{position}])"
            )
    if all(frame.index.is_unique for frame in frames):
        return _aligned(pd, frames, how, sort)
    joined = frames[0]
    for frame in frames[1:]:
        joined = merge_frames(joined, frame, how, None, None, None, True, True, sort,
                              ("_x", "_y"), False, validate)  # fmt: skip
    return joined


_SUFFIXES_DEPRECATION = (
    "The 'lsuffix' and 'rsuffix' keywords in DataFrame.join are deprecated and will be removed "
    "in a future version. Use the 'suffixes' keyword instead."
)


def _suffixes(pd, lsuffix, rsuffix, suffixes):
    """The pair of suffixes, from `suffixes` or lsuffix/rsuffix, as the installed pandas takes
    them (pandas 3.1 added `suffixes` and deprecated the other two)."""
    given = lsuffix is not _NO_DEFAULT or rsuffix is not _NO_DEFAULT
    if not _join_takes_suffixes(pd):
        if suffixes is not _NO_DEFAULT:
            raise TypeError(
                f"orza_hash.join: the installed pandas {pd.__version__} has no 'suffixes' "
                "argument for DataFrame.join; use lsuffix and rsuffix"
            )
        suffixes = _NO_DEFAULT
    if given:
        if suffixes is not _NO_DEFAULT:
            raise ValueError(
                "orza_hash.join: Cannot specify both 'suffixes' and 'lsuffix'/'rsuffix'."
            )
        if _join_takes_suffixes(pd):
            warnings.warn(_SUFFIXES_DEPRECATION, _deprecation_category(pd), stacklevel=2)
        return (
            "" if lsuffix is _NO_DEFAULT else lsuffix,
            "" if rsuffix is _NO_DEFAULT else rsuffix,
        )
    return ("", "") if suffixes is _NO_DEFAULT else suffixes


def _join_takes_suffixes(pd):
    major, minor = (int(part) for part in pd.__version__.split(".")[:2])
    return (major, minor) >= (3, 1)


def _deprecation_category(pd):
    return getattr(pd.errors, "Pandas4Warning", FutureWarning)


# ---- a list of frames with unique indexes -----------------------------------------------------


def _aligned(pd, frames, how, sort):
    """The frames side by side on one index, as pandas aligns frames of unique indexes: the
    union of the indexes (sorted) for an outer join, their intersection in the first frame's
    order for an inner one, the first (left) or last (right) frame's index otherwise. A
    frame's columns take missing values, and the dtype that holds them, where its index lacks
    a label of the union (left and right joins too, as pandas aligns on the union first)."""
    if how not in ("left", "right", "inner", "outer"):
        raise ValueError(
            "orza_hash.join: Only can inner (intersect) or outer (union) join the other axis"
        )
    labels, columns = _labels(pd, frames)
    if how == "inner":
        index = _intersection(pd, frames)
        union_size = None
        if sort:
            index = _sorted(index)
    else:
        union = _union(pd, frames)
        union_size = len(union)
        if how == "outer":
            index = _sorted(union)
        else:
            index = frames[0].index if how == "left" else frames[-1].index
            if sort:
                index = index.sort_values()
    arrays = []
    for frame, frame_columns in zip(frames, columns):
        rows = _rows_in(frame.index, index)
        short = union_size is not None and len(frame) < union_size
        for column in frame_columns:
            arrays.append(_aligned_column(pd, column, rows, short))
    data = {
        i: pd.Series(array, dtype=object, copy=False)
        if isinstance(array, np.ndarray) and array.dtype == object
        else array
        for i, array in enumerate(arrays)
    }
    result = pd.DataFrame(data, copy=False) if data else pd.DataFrame(index=range(len(index)))
    result.index = index  # set, not aligned: the arrays are in the index's order
    result.columns = labels
    if type(frames[0]) is not pd.DataFrame:
        result = frames[0]._constructor(result)
    return result


def _labels(pd, frames):
    """The result's column labels (a Series' name, or a count of the unnamed Series), refused
    where two frames share one, and each frame's columns."""
    parts, columns = [], []
    unnamed = 0
    for frame in frames:
        if isinstance(frame, pd.DataFrame):
            parts.append(frame.columns)
            columns.append([frame.iloc[:, i] for i in range(frame.shape[1])])
        else:
            name = frame.name
            if name is None:
                name, unnamed = unnamed, unnamed + 1
            parts.append(pd.Index([name]))
            columns.append([frame])
    labels = parts[0].append(parts[1:]) if len(parts) > 1 else parts[0]
    if not labels.is_unique:
        overlap = labels[labels.duplicated()].unique()
        raise ValueError(f"orza_hash.join: Indexes have overlapping values: {overlap}")
    return labels, columns


def _rows_in(index, labels):
    """The row of each label of `labels` in the unique `index` (-1 where it is absent)."""
    import pandas as pd

    if index is labels or index.equals(labels) and index.dtype == labels.dtype:
        return np.arange(len(labels), dtype=np.intp)
    if not isinstance(index, pd.MultiIndex) and not tables_join(index, labels):
        # Labels of unlike dtypes (numbers with strings or datetimes): pandas compares them
        # after its own casts to a common dtype.
        return index.get_indexer(labels)
    _, rows = join_rows(index_levels(labels), index_levels(index), "left")
    return rows


def _union(pd, frames):
    """The union of the indexes: the first one's labels, then each next one's that are new."""
    union = frames[0].index
    for frame in frames[1:]:
        index = frame.index
        if index is union:
            continue
        new = _rows_in(union, index) < 0
        union = union.append(index[new]) if new.any() else union.append(index[:0])
    return union.rename(_consensus_names(pd, frames))


def _intersection(pd, frames):
    """pandas' intersection of the distinct indexes, in the first one's order (Index.intersection
    itself: its dtype, name and RangeIndex rules have many cases, and the index is small beside
    the columns, which the tables align)."""
    index, seen = frames[0].index, {id(frames[0].index)}
    for frame in frames[1:]:
        if id(frame.index) not in seen:
            seen.add(id(frame.index))
            index = index.intersection(frame.index)
    return index


def _consensus_names(pd, frames):
    """Each level's name where every index names it alike, else None."""
    names = [frame.index.names for frame in frames]
    levels = len(names[0])
    agreed = [
        names[0][level]
        if all(len(n) == levels and n[level] == names[0][level] for n in names)
        else None
        for level in range(levels)
    ]
    return agreed if isinstance(frames[0].index, pd.MultiIndex) else agreed[0]


def _sorted(index):
    """The index in ascending order as pandas sorts a union of indexes (numbers before
    strings where they are mixed; as it is where its labels do not compare)."""
    try:
        from pandas.core.indexes.api import safe_sort_index
    except ImportError:  # pandas moved it: plain sorting
        safe_sort_index = None
    if safe_sort_index is not None:
        return safe_sort_index(index)
    if index.is_monotonic_increasing:
        return index
    try:
        return index.sort_values()
    except TypeError:
        return index


def _aligned_column(pd, column, rows, short):
    """The column's values at `rows` (-1: missing), in the dtype that holds missing values
    where some row is missing or the frame lacks labels of the union (`short`)."""
    array = column.to_numpy() if isinstance(column.dtype, np.dtype) else column.array
    missing = rows.size > 0 and rows.min() < 0
    if not missing and not short:
        if rows.size == len(array) and np.array_equal(rows, np.arange(rows.size)):
            return array
        return array.take(rows)
    if missing:
        return pd.api.extensions.take(array, rows, allow_fill=True)
    # Every row present, but the column took missing values where pandas aligned it with the
    # union: its dtype is the one that holds them.
    padded = np.append(rows, -1)
    return pd.api.extensions.take(array, padded, allow_fill=True)[:-1]
