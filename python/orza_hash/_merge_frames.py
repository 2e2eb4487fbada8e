"""merge with pandas.merge's whole signature.

The row pairs always come from the tables (`merge.join_rows`). A join of plain DataFrames on
key columns named alike on both sides is laid out here, with `sort`, `indicator` and
`validate` (`_merge_checks`), its columns gathered on several threads (`merge.assemble`);
so is a join of two flat indexes (`_index_merge`); every other form (keys of different
dtypes named apart, a column on an index, MultiIndexes, anti joins, DataFrame subclasses) goes
through pandas' own merge operation with the pairs handed to it, so that its columns,
index, key dtypes and errors are pandas' own.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np

from . import _key_columns, _keys
from ._index_merge import index_merge, tables_join
from ._merge_checks import check_validate
from .merge import assemble, join_pairs, join_rows, keys_ordered

if TYPE_CHECKING:
    import pandas as pd

_FAST_HOWS = ("inner", "left", "right", "outer")


def operand(obj: Any, argument: str) -> pd.DataFrame:
    """`obj` as a DataFrame: a named Series becomes its one-column frame, as in pandas;
    anything else is refused (TypeError, ValueError for a Series without a name)."""
    import pandas as pd

    if isinstance(obj, pd.DataFrame):
        return obj
    if isinstance(obj, pd.Series):
        if obj.name is None:
            raise ValueError(f"orza_hash.merge: Cannot merge a Series without a name ({argument})")
        return obj.to_frame()
    _key_columns.refuse_other_frame(obj, "merge", argument)
    raise TypeError(
        f"orza_hash.merge: Can only merge Series or DataFrame objects, a {type(obj)} was "
        f"passed as {argument}"
    )


def merge_frames(
    left, right, how, on, left_on, right_on, left_index, right_index, sort, suffixes,
    indicator, validate,
):  # fmt: skip
    """`orza_hash.merge` (its arguments in pandas.merge's order): the laid-out join here, or
    pandas' merge operation with the tables' row pairs."""
    left, right = operand(left, "left"), operand(right, "right")
    check_how(how)
    if how == "cross":
        return _cross(left, right, on, left_on, right_on, left_index, right_index, suffixes,
                      indicator)  # fmt: skip
    both_indexes = left_index is True and right_index is True
    if both_indexes and on is None and left_on is None and right_on is None and validate is None:
        result = index_merge(left, right, how, sort, suffixes, indicator)
        if result is not None:
            return result
    names = _fast_keys(left, right, how, on, left_on, right_on, left_index, right_index)
    if names is None:
        names = _keys_named_apart(left, right, how, on, left_on, right_on, left_index,
                                  right_index)  # fmt: skip
    if names is None:
        return _operation_class()(
            left, right, how=how, on=on, left_on=left_on, right_on=right_on,
            left_index=left_index, right_index=right_index, sort=sort, suffixes=suffixes,
            indicator=indicator, validate=validate,
        ).get_result()  # fmt: skip
    left_names, right_names = names if isinstance(names, tuple) else (names, names)
    left_keys = [_key_columns.read(left, name, "merge") for name in left_names]
    right_keys = [_key_columns.read(right, name, "merge") for name in right_names]
    # pandas' checks, words alike (strings in key order only where the result follows it)
    left_keys, right_keys = _keys.common(
        left_keys, right_keys, ordered=keys_ordered(how, sort)
    )
    if validate is not None:
        check_validate(validate, left, right, left_names, right_names, left_keys, right_keys)
    name = _indicator_name(indicator, left, right)
    # A key named alike on both sides is one column; keys named apart are columns of their side.
    keys = [
        (left_name, left_key, right_key)
        for left_name, right_name, left_key, right_key in zip(
            left_names, right_names, left_keys, right_keys
        )
        if left_name == right_name
    ]
    if sort or name is not None:
        left_rows, right_rows = join_rows(left_keys, right_keys, how, sort)
        return assemble(left, right, keys, left_rows, right_rows, suffixes, indicator=name)
    # Without sort or indicator, a side whose rows come once each in order is kept as it is.
    left_rows, right_rows, pair_keys = join_pairs(left_keys, right_keys, how)
    return assemble(left, right, keys, left_rows, right_rows, suffixes, pair_keys=pair_keys)


def check_how(how):
    """ValueError unless `how` is a join pandas.merge takes (the anti joins where the installed
    pandas has them)."""
    from pandas.core.reshape.merge import _MergeOperation

    hows = ["left", "right", "inner", "outer"]
    if hasattr(_MergeOperation, "_handle_anti_join"):
        hows += ["left_anti", "right_anti"]
    hows += ["cross"]
    if how == "asof":
        raise NotImplementedError(
            "orza_hash.merge: how='asof' is pandas.merge_asof's join, which orza_hash does not "
            "compute"
        )
    if not isinstance(how, str) or how not in hows:
        # pandas' words (its list names asof, which pandas.merge_asof makes)
        raise ValueError(
            f"orza_hash.merge: '{how}' is not a valid Merge type: {', '.join(hows)}, asof"
        )


def _fast_keys(left, right, how, on, left_on, right_on, left_index, right_index):
    """The key column names when the merge is one that `assemble` lays out (plain frames, key
    columns named alike and held once by each side, none of them an index level name), else
    None."""
    import pandas as pd

    if how not in _FAST_HOWS or left_index is not False or right_index is not False:
        return None
    if type(left) is not pd.DataFrame or type(right) is not pd.DataFrame:
        return None
    if left.attrs or right.attrs or left.columns.nlevels != 1 or right.columns.nlevels != 1:
        return None
    if on is not None:
        if left_on is not None or right_on is not None:
            return None
        names = on
    elif left_on is None and right_on is None:
        names = list(left.columns.intersection(right.columns))
    else:
        left_names, right_names = _as_list(left_on), _as_list(right_on)
        if not all(_is_hashable_label(name) for name in left_names + right_names):
            return None
        if left_names != right_names:
            return None
        names = left_names
    names = _as_list(names)
    if not names or not all(_is_hashable_label(name) for name in names):
        return None
    for name in names:
        for frame in (left, right):
            if name in frame.index.names or int((frame.columns == name).sum()) != 1:
                return None
    return names


def _keys_named_apart(left, right, how, on, left_on, right_on, left_index, right_index):
    """``(left_names, right_names)`` for a merge of plain frames on `left_on` and `right_on`
    column names (strings, each held once by its side and not an index level name) where
    some pair names differ and each pair has one dtype, which `assemble` lays out too; else
    None. A pair named apart keeps both columns, each its side's values (pandas fills such
    keys from the other side only when a name is not a string)."""
    import pandas as pd

    if how not in _FAST_HOWS or left_index is not False or right_index is not False:
        return None
    if on is not None or left_on is None or right_on is None:
        return None
    if type(left) is not pd.DataFrame or type(right) is not pd.DataFrame:
        return None
    if left.attrs or right.attrs or left.columns.nlevels != 1 or right.columns.nlevels != 1:
        return None
    left_names, right_names = _as_list(left_on), _as_list(right_on)
    if not left_names or len(left_names) != len(right_names):
        return None
    for frame, names in ((left, left_names), (right, right_names)):
        for name in names:
            if not isinstance(name, str) or name in frame.index.names:
                return None
            if int((frame.columns == name).sum()) != 1:
                return None
    if len(set(left_names)) != len(left_names) or len(set(right_names)) != len(right_names):
        return None
    # Keys of different dtypes are cast in the result's columns by pandas' rules: left to it.
    for left_name, right_name in zip(left_names, right_names):
        if left[left_name].dtype != right[right_name].dtype:
            return None
    return left_names, right_names


def _as_list(names):
    if isinstance(names, (list, tuple)):
        return list(names)
    return [names]


def _is_hashable_label(name):
    try:
        hash(name)
    except TypeError:
        return False
    return not isinstance(name, tuple)


def _cross(left, right, on, left_on, right_on, left_index, right_index, suffixes, indicator):
    """Every left row with every right row, left-major, as pandas' cross merge."""
    from pandas.errors import MergeError

    if left_index or right_index or on is not None or left_on is not None or right_on is not None:
        raise MergeError(
            "orza_hash.merge: Can not pass on, right_on, left_on or set right_index=True or "
            "left_index=True with how='cross'"
        )
    if left.columns.nlevels != right.columns.nlevels:
        raise MergeError(
            "orza_hash.merge: Not allowed to merge between different levels. "
            f"({left.columns.nlevels} levels on the left, {right.columns.nlevels} on the right)"
        )
    name = _indicator_name(indicator, left, right)
    left_rows = np.repeat(np.arange(len(left), dtype=np.int64), len(right))
    right_rows = np.tile(np.arange(len(right), dtype=np.int64), len(left))
    return assemble(left, right, [], left_rows, right_rows, suffixes, indicator=name)


def _indicator_name(indicator, left, right):
    """The indicator column's name (None: none), refused as pandas refuses it."""
    if isinstance(indicator, str):
        name = indicator
    elif isinstance(indicator, bool):
        name = "_merge" if indicator else None
    else:
        raise ValueError(
            "orza_hash.merge: indicator option can only accept boolean or string arguments"
        )
    if name is None:
        return None
    columns = left.columns.union(right.columns)
    for reserved in ("_left_indicator", "_right_indicator"):
        if reserved in columns:
            raise ValueError(
                "orza_hash.merge: Cannot use `indicator=True` option when data contains a "
                f"column named {reserved}"
            )
    if name in columns:
        raise ValueError(
            "orza_hash.merge: Cannot use name of an existing column for indicator column"
        )
    return name


def _key_list(arrays, names, operation="merge"):
    out = []
    for position, (array, name) in enumerate(zip(arrays, names)):
        label = name if name is not None else f"key_{position}"
        out.append(_key_columns.from_values(array, label, operation))
    return out


def _index_levels(index):
    """An index's levels as KeyColumns."""
    import pandas as pd

    if isinstance(index, pd.MultiIndex):
        arrays = [index.get_level_values(i) for i in range(index.nlevels)]
    else:
        arrays = [index]
    return _key_list(arrays, list(index.names))


def _operation_class():
    """pandas' merge operation with the row pairs from the tables (made once, on first use)."""
    global _TableMergeClass
    if _TableMergeClass is not None:
        return _TableMergeClass
    import pandas as pd
    from pandas.core.reshape.merge import _MergeOperation

    class TableMerge(_MergeOperation):
        def _get_join_indexers(self):
            names = list(self.join_names)
            left_keys = _key_list(self.left_join_keys, names)
            right_keys = _key_list(self.right_join_keys, names)
            return join_rows(left_keys, right_keys, self.how, self.sort)

        def _get_join_info(self):
            left_ax, right_ax = self.left.index, self.right.index
            how = self.how
            if self.left_index and self.right_index:
                if isinstance(left_ax, pd.MultiIndex) or isinstance(right_ax, pd.MultiIndex):
                    # pandas joins two MultiIndexes on the levels they name alike.
                    return super()._get_join_info()
                if not tables_join(left_ax, right_ax):  # Index.join casts them first
                    return super()._get_join_info()
                # Index.join drops `sort` when the dtypes differ (an outer join still sorts).
                sort = self.sort and left_ax.dtype == right_ax.dtype
                left_rows, right_rows = join_rows(
                    _index_levels(left_ax), _index_levels(right_ax), how, sort
                )
                join_index = _joined_index(left_ax, right_ax, left_rows, right_rows, how)
            elif self.right_index and how == "left":
                left_rows, right_rows = join_rows(
                    _key_list(self.left_join_keys, self.join_names),
                    _index_levels(right_ax), "left", self.sort,
                )  # fmt: skip
                join_index = _taken(left_ax, left_rows)
            elif self.left_index and how == "right":
                left_rows, right_rows = join_rows(
                    _index_levels(left_ax),
                    _key_list(self.right_join_keys, self.join_names), "right", self.sort,
                )  # fmt: skip
                join_index = _taken(right_ax, right_rows)
            else:
                return super()._get_join_info()
            if getattr(self, "anti_join", False):
                return self._handle_anti_join(join_index, left_rows, right_rows)
            return join_index, left_rows, right_rows

    _TableMergeClass = TableMerge
    return TableMerge


_TableMergeClass = None


def _taken(index, rows):
    """The index at `rows` (all in range), itself when the rows are all of it in order."""
    if rows.size == len(index) and np.array_equal(rows, np.arange(rows.size)):
        return index
    return index.take(rows)


def _joined_index(left_ax, right_ax, left_rows, right_rows, how):
    """The index of a join of two flat indexes, as Index.join makes it: the left index's
    labels, the right one's where a pair has no left row; named as the left index (the right
    one for a right join), as pandas names it."""
    name = right_ax.name if how == "right" else left_ax.name
    if left_ax.dtype != right_ax.dtype and how in ("inner", "outer"):
        common = left_ax[:0].append(right_ax[:0]).dtype  # Index.join joins in the common dtype
        left_ax, right_ax = left_ax.astype(common), right_ax.astype(common)
    alone = left_rows < 0
    if how == "right" or not len(left_ax):
        index = right_ax.take(right_rows)
    elif alone.any():
        taken = left_ax.take(np.maximum(left_rows, 0))
        index = taken.where(~alone, right_ax.take(np.maximum(right_rows, 0)))
    else:
        index = left_ax.take(left_rows)
    return index.rename(name)
