"""The join of two frames' rows through a MultiTable built on one side: the row pairs of each
kind of join, and the merged frame made from them in pandas' layout."""

from __future__ import annotations

import warnings
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _gather, _key_columns, _keys
from ._arrays import NOT_FOUND
from .hash_table import HashTable
from .multi_table import MultiTable

if TYPE_CHECKING:
    import pandas as pd

HOWS = ("inner", "left", "right", "outer")  # the joins orza_hash.dask takes
# The basic table probed for a side whose keys are all distinct: at two slots per key a probe
# reads fewer slots (about 40% less time than at 1.25 for 10M probes of a 1M-key table).
_PROBE_SPACE_USAGE = 2.0


class BuiltSide:
    """A frame and a MultiTable over its key column, probed by the keys of other frames.

    The table maps each key to the frame's rows that hold it, ascending, so that a probe row
    meets its matches in the frame's order, as pandas.merge lists them. Built once, it serves
    any number of probes (the partitions of a larger frame, for instance); it pickles as its
    frame and key name and is built again where it is unpickled.
    """

    def __init__(self, frame, on, *, operation="merge", column=None):
        self.frame = frame
        self.on = on
        if column is None:
            column = _key_columns.read(frame, on, operation)
        self.column = column
        self.encoding = _key_columns.encoding_of(column, operation)
        words, _ = _key_columns.encode(column, self.encoding)
        if column.na is None:
            self.table = MultiTable(words)
            missing = np.empty(0, dtype=np.int64)
        else:  # the rows of missing keys, which match one another, follow the table's rows
            present = np.flatnonzero(~column.na)
            self.table = MultiTable(words[present], present.astype(np.uint32))
            missing = np.flatnonzero(column.na)
        stored = _rows_ascending_within_keys(self.table)
        self.rows = np.concatenate([stored, missing]) if missing.size else stored
        self.missing = (stored.size, missing.size)  # the run of the missing keys in rows
        # Every key once: a basic table of the same pairs answers a probe with the row itself,
        # one read and one result per probe where the runs take two of each.
        self.unique = None
        if column.na is None and len(self.table) == self.table.keys.size and len(self.table):
            self.unique = HashTable(words, space_usage=_PROBE_SPACE_USAGE)

    def __reduce__(self):
        return (_rebuild_side, (self.frame, self.on))

    def __len__(self):
        return len(self.frame)

    def runs(self, column):
        """``(first, count)``, int64: the run of ``rows`` that each key of a probe key column
        matches."""
        words, outside = _key_columns.encode(column, self.encoding)
        first, count = self.table.lookup(words)
        first = first.astype(np.int64)
        count = count.astype(np.int64)
        if outside is not None:
            count[outside] = 0
        if column.na is not None:
            first[column.na], count[column.na] = self.missing
        return first, count

    @_keys.verified
    def pairs(
        self, column: _key_columns.KeyColumn, keep_unmatched: bool = False
    ) -> tuple[np.ndarray, np.ndarray]:
        """The matching rows of a probe key column: ``(probe_rows, built_rows)``, int64, one
        element per matching pair, in probe-row order and, within a probe row, in the built
        frame's order. With ``keep_unmatched`` a probe row without a match gives one pair with
        built row -1.

        The pairs are counted from the table's runs before anything of their size is made, so
        each result array is allocated once at its final (64-bit) length."""
        if self.unique is not None:
            return self._unique_pairs(column, keep_unmatched)
        first, count = self.runs(column)
        probes = count.size
        most = int(count.max()) if probes else 0
        if most <= 1:  # each probe row matches at most one row: no expansion
            if not keep_unmatched:
                probe_rows = np.flatnonzero(count)
                return probe_rows, self.rows[first[probe_rows]]
            built_rows = np.full(probes, -1, dtype=np.int64)
            matched = count.astype(bool)
            built_rows[matched] = self.rows[first[matched]]
            return np.arange(probes, dtype=np.int64), built_rows
        width = np.maximum(count, 1) if keep_unmatched else count
        ends = np.cumsum(width)
        total = int(ends[-1])
        probe_rows = np.repeat(np.arange(probes, dtype=np.int64), width)
        # The j-th pair of probe row i reads rows[first_i + j].
        positions = np.arange(total, dtype=np.int64)
        positions += np.repeat(first - (ends - width), width)
        if keep_unmatched:
            unmatched = np.repeat(count == 0, width)
            positions[unmatched] = 0
            built_rows = self.rows[positions] if self.rows.size else np.zeros(total, np.int64)
            built_rows[unmatched] = -1
        else:
            built_rows = self.rows[positions]
        return probe_rows, built_rows

    def _unique_pairs(self, column, keep_unmatched):
        words, outside = _key_columns.encode(column, self.encoding)
        rows = self.unique.lookup(words)
        if outside is not None:
            rows[outside] = NOT_FOUND
        if column.na is not None:
            rows[column.na] = NOT_FOUND
        if keep_unmatched:
            built_rows = rows.astype(np.int64)
            built_rows[rows == NOT_FOUND] = -1
            return np.arange(rows.size, dtype=np.int64), built_rows
        probe_rows = np.flatnonzero(rows != NOT_FOUND)
        return probe_rows, _gather.take(rows, probe_rows)  # uint32 rows index as well


def _rebuild_side(frame, on):
    return BuiltSide(frame, on)


def _rows_ascending_within_keys(table):
    """The table's values (row positions, grouped by key) as int64, ascending within each key."""
    rows = table.values.astype(np.int64)
    if rows.size == table.keys.size:  # every key once
        return rows
    first, count = table.lookup(table.keys)
    starts = np.zeros(rows.size, dtype=bool)
    starts[first] = True
    if np.any((rows[1:] < rows[:-1]) & ~starts[1:]):
        run = np.repeat(np.arange(count.size), count)
        rows = rows[np.lexsort((rows, run))]
    return rows


def _has_missing(rows):
    """Whether some row is -1 (rows of an unsigned dtype never are)."""
    return rows.dtype.kind == "i" and rows.size > 0 and rows.min() < 0


def key_name(on, operation):
    """The one key column name of `on` (a name, or a list of one), as orza_hash.dask takes it."""
    if isinstance(on, (list, tuple)):
        if len(on) != 1:
            raise ValueError(f"orza_hash.{operation}: one key column is supported, not {on!r}")
        on = on[0]
    return on


def check_how(how):
    """ValueError unless `how` is one of the joins orza_hash.dask takes."""
    if how not in HOWS:
        raise ValueError(f"orza_hash.merge: how must be one of {', '.join(HOWS)}, not {how!r}")


def merge_built(frame, side, how="inner", suffixes=("_x", "_y"), side_is_left=None):
    """merge of `frame` with a BuiltSide's frame, which is the right frame of the join (the
    left one for ``how="right"``, or where `side_is_left` says so for an inner join): the same
    frame as `merge` gives, the rows following `frame`'s."""
    on = side.on
    if side_is_left is None or how != "inner":
        side_is_left = how == "right"
    probe_key = _key_columns.read(frame, on, "merge")
    probe_rows, built_rows = side.pairs(probe_key, keep_unmatched=how != "inner")
    if side_is_left:
        left, right, left_key, right_key = side.frame, frame, side.column, probe_key
        left_rows, right_rows = built_rows, probe_rows
    else:
        left, right, left_key, right_key = frame, side.frame, probe_key, side.column
        left_rows, right_rows = probe_rows, built_rows
    if how == "outer":
        left_rows, right_rows = _outer(left_key, right_key, left_rows, right_rows)
    return assemble(left, right, [(on, left_key, right_key)], left_rows, right_rows, suffixes)


def join_rows(left_keys, right_keys, how, sort=False):
    """The row pairs of a join of key columns (lists of KeyColumns, one per key, the same
    length on both sides): ``(left_rows, right_rows)``, int64, -1 where a pair has no row of
    that side, in pandas' order. Inner and left joins follow the left rows, right joins the
    right rows, each row with its matches in the other side's order; outer joins, and every
    join with `sort`, are in key order (missing keys last), stable within a key."""
    left_keys, right_keys = _keys.common(left_keys, right_keys, "merge", check=False)
    if len(left_keys) == 1:
        left_key, right_key = left_keys[0], right_keys[0]
    else:
        left_key, right_key = _key_columns.combine(left_keys, right_keys, "merge")
    if how == "right":
        right_rows, left_rows = BuiltSide(None, None, column=left_key).pairs(right_key, True)
    else:
        side = BuiltSide(None, None, column=right_key)
        left_rows, right_rows = side.pairs(left_key, keep_unmatched=how != "inner")
    left_rows = left_rows.astype(np.intp, copy=False)  # pandas' indexers are intp
    right_rows = right_rows.astype(np.intp, copy=False)
    if how == "outer":
        return _outer(left_key, right_key, left_rows, right_rows)
    if sort:
        order = _key_order(left_key, right_key, left_rows, right_rows)
        return left_rows[order], right_rows[order]
    return left_rows, right_rows


def _outer(left_key, right_key, left_rows, right_rows):
    """Adds the right rows that nothing matched and sorts by key, missing keys last."""
    matched = np.zeros(len(right_key), dtype=bool)
    matched[right_rows[right_rows >= 0]] = True
    alone = np.flatnonzero(~matched)
    left_rows = np.concatenate([left_rows, np.full(alone.size, -1, dtype=np.int64)])
    right_rows = np.concatenate([right_rows, alone])
    order = _key_order(left_key, right_key, left_rows, right_rows)
    return left_rows[order], right_rows[order]


def _key_order(left_key, right_key, left_rows, right_rows):
    """The stable order of the pairs by their key, missing keys last."""
    values, na = _keys_of_pairs(left_key, right_key, left_rows, right_rows)
    return np.argsort(values, kind="stable") if na is None else np.lexsort((values, na))


def _keys_of_pairs(left_key, right_key, left_rows, right_rows):
    """The key of each pair (int64) and its NA mask (None when no key is missing)."""
    from_left = left_rows >= 0
    values = np.where(from_left, _at(left_key.values, left_rows), _at(right_key.values, right_rows))
    if left_key.na is None and right_key.na is None:
        return values, None
    left_na = left_key.na if left_key.na is not None else np.zeros(len(left_key), bool)
    right_na = right_key.na if right_key.na is not None else np.zeros(len(right_key), bool)
    return values, np.where(from_left, _at(left_na, left_rows), _at(right_na, right_rows))


def _at(array, rows):
    """array[rows] where rows may hold -1 (whose elements are not used)."""
    if array.size == 0:
        return np.zeros(rows.size, dtype=array.dtype)
    return np.take(array, rows, mode="clip")


def _key(left, right, left_key, right_key, left_rows, right_rows, left_fill):
    """A key column of the result, as pandas makes it: the left keys in the left column's
    dtype, or, once some pair has no left row, the keys of both sides in their common dtype
    (the right keys in theirs when no pair has a left row)."""
    import pandas as pd

    if left_key.key is not None or right_key.key is not None:
        left_column, right_column = left[left_key.name], right[right_key.name]
        return _keys.merged_key(
            left_column, right_column, left_key, right_key, left_rows, right_rows
        )
    left_column = left[left_key.name]
    if not left_fill:
        return _take(left_column, left_rows, False)
    if (left_rows < 0).all():  # no left row at all: the right keys, in their dtype
        right_column = right[right_key.name]
        return _take(right_column, right_rows, _has_missing(right_rows))
    values, na = _keys_of_pairs(left_key, right_key, left_rows, right_rows)
    dtype = pd.concat([left_column.iloc[:0], right[right_key.name].iloc[:0]]).dtype
    if isinstance(dtype, np.dtype):
        return values.astype(dtype)
    key = pd.array(values.astype(dtype.numpy_dtype), dtype=dtype)
    if na is not None:
        key[na] = pd.NA
    return key


def assemble(left, right, keys, left_rows, right_rows, suffixes, indicator=None):
    """The merged frame of the row pairs (-1: no row of that side), laid out as pandas.merge
    lays it out: the left frame's columns (each key where it stands there, filled from the
    right keys where a pair has no left row), then the right frame's but the keys both sides
    name alike; names both sides share get the suffixes, by pandas' rules (repeated names are
    kept, a suffix that makes a name collide raises MergeError). `keys` holds (name, left
    KeyColumn, right KeyColumn) for each key column of that name on both sides; `indicator`
    names the column that tells where each row came from (None: no such column)."""
    import pandas as pd
    from pandas.core.reshape.merge import _items_overlap_with_suffix

    shared_keys = {name: (left_key, right_key) for name, left_key, right_key in keys}
    right_kept = [i for i, name in enumerate(right.columns) if name not in shared_keys]
    left_labels, right_labels = _items_overlap_with_suffix(
        left.columns, right.columns[right_kept], suffixes
    )
    left_fill, right_fill = _has_missing(left_rows), _has_missing(right_rows)
    arrays = []
    for position, name in enumerate(left.columns):
        if name in shared_keys:
            left_key, right_key = shared_keys[name]
            arrays.append(_key(left, right, left_key, right_key, left_rows, right_rows, left_fill))
        else:
            arrays.append(_take(left.iloc[:, position], left_rows, left_fill))
    for position in right_kept:
        arrays.append(_take(right.iloc[:, position], right_rows, right_fill))
    labels = left_labels.append(right_labels)
    if indicator is not None:
        codes = (left_rows >= 0).astype(np.int8) + 2 * (right_rows >= 0).astype(np.int8) - 1
        arrays.append(pd.Categorical.from_codes(codes, ["left_only", "right_only", "both"]))
        labels = labels.append(pd.Index([indicator]))
    frame = pd.DataFrame(dict(enumerate(arrays)), copy=False)
    frame.columns = labels
    if type(left) is not pd.DataFrame:  # pandas keeps the left frame's class
        frame = left._constructor(frame)
    return frame


def _take(column, rows, fill):
    """The column's values at `rows`, missing where a row is -1 if `fill` (in the dtype pandas
    gives a column with missing values: float for integers, object for booleans)."""
    import pandas as pd

    array = column.to_numpy() if isinstance(column.dtype, np.dtype) else column.array
    if fill:
        return pd.api.extensions.take(array, rows, allow_fill=True)
    if isinstance(array, np.ndarray):
        return _gather.take(array, rows)
    return array.take(rows)


def merge(
    left: pd.DataFrame | pd.Series,
    right: pd.DataFrame | pd.Series,
    on: Any = None,
    how: str = "inner",
    left_on: Any = None,
    right_on: Any = None,
    left_index: bool = False,
    right_index: bool = False,
    sort: bool = False,
    suffixes: tuple[str | None, str | None] = ("_x", "_y"),
    copy: bool | None = None,
    indicator: bool | str = False,
    validate: str | None = None,
) -> pd.DataFrame:
    """Joins two frames as ``pandas.merge`` does, the matches found through hash tables.

    The same rows, columns, dtypes, order, index and errors as ``pandas.merge`` with the same
    arguments. A MultiTable is built on one side's keys (the right one; the left one for a
    right join) and probed with the other side's. Several key columns are joined exactly: each
    is factorized to dense codes, and the codes are combined into one word per row.

    Every argument has pandas' name; ``on`` comes third, before ``how`` (the order this
    function has always had), so ``how`` is best passed by name.

    Parameters
    ----------
    left, right : DataFrame or named Series
        The frames to join.
    on : label or list of labels, optional
        Key columns (or index levels) both frames hold; by default the columns they share.
    how : {"inner", "left", "right", "outer", "cross", "left_anti", "right_anti"}
        The kind of join; inner and left joins follow the left rows, right joins the right
        rows, outer joins are in key order (missing keys last); the anti joins (where the
        installed pandas has them) keep one side's rows that match nothing.
    left_on, right_on : label, list of labels or arrays, optional
        Key columns of each side when their names differ.
    left_index, right_index : bool
        Join on that side's index (its levels for a MultiIndex).
    sort : bool
        Put the result in key order.
    suffixes : pair of str or None
        Added to the names of the non-key columns both sides hold.
    copy : bool or None
        Taken for pandas' signature and not used: the result's columns are always new arrays
        or pandas' own copy-on-write views.
    indicator : bool or str
        Adds a categorical column (``_merge``, or this name) telling where each row came from.
    validate : {"1:1", "1:m", "m:1", "m:m", "one_to_one", ...}, optional
        Checks that the keys of a side are unique.

    Returns
    -------
    DataFrame
        The joined frame, of the left frame's class.

    Raises
    ------
    TypeError
        A side that is neither a DataFrame nor a Series, or key columns that do not hold
        integers (the column is named).
    KeyError
        A key column that a frame does not hold.
    ValueError
        An unknown `how`, or a Series without a name.
    pandas.errors.MergeError
        Keys given in conflicting ways, suffixes that make two columns share a name, or keys
        that fail `validate`.

    Examples
    --------
    >>> import pandas as pd
    >>> import orza_hash
    >>> orders = pd.DataFrame({"customer": [3, 1, 3, 7], "amount": [10.0, 5.0, 2.5, 1.0]})
    >>> customers = pd.DataFrame({"customer": [1, 3, 4], "city": ["Oslo", "Lima", "Pune"]})
    >>> orza_hash.merge(orders, customers, on="customer", how="left")
       customer  amount  city
    0         3    10.0  Lima
    1         1     5.0  Oslo
    2         3     2.5  Lima
    3         7     1.0   NaN
    >>> orza_hash.merge(orders, customers.set_index("customer"), left_on="customer",
    ...                 right_index=True, indicator=True)
       customer  amount  city _merge
    0         3    10.0  Lima   both
    1         1     5.0  Oslo   both
    2         3     2.5  Lima   both
    """
    from ._merge_frames import merge_frames
    from ._optional import pandas  # noqa: F401  (an ImportError naming the extra without it)

    # pandas' warnings (keys of int and float, say) point at the caller, as pandas' own do.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = merge_frames(
            left, right, how, on, left_on, right_on, left_index, right_index, sort, suffixes,
            indicator, validate,
        )  # fmt: skip
    for warning in caught:
        warnings.warn(warning.message, warning.category, stacklevel=2)
    return result
