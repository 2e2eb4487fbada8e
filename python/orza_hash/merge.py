"""merge: pandas.merge on one integer key column, through a MultiTable built on one side."""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np

from . import _gather, _key_columns
from ._arrays import NOT_FOUND
from .hash_table import HashTable
from .multi_table import MultiTable

if TYPE_CHECKING:
    import pandas as pd

HOWS = ("inner", "left", "right", "outer")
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

    def __init__(self, frame, on, *, operation="merge"):
        self.frame = frame
        self.on = on
        self.column = column = _key_columns.read(frame, on, operation)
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


def merge(
    left: pd.DataFrame,
    right: pd.DataFrame,
    on: str | list[str],
    how: str = "inner",
    suffixes: tuple[str | None, str | None] = ("_x", "_y"),
) -> pd.DataFrame:
    """Joins two pandas DataFrames on one integer key column, as ``pandas.merge(left, right,
    on=on, how=how, suffixes=suffixes)`` does: the same rows, columns, names and dtypes.

    A MultiTable is built on one side (the right one for inner, left and outer joins, the left
    one for right joins) and probed with the other side's keys. Rows come in pandas' order:
    inner and left joins follow the left rows, right joins the right rows, each row with its
    matches in the other frame's order; outer joins are sorted by key (missing keys last), the
    left rows of a key first.

    The key column holds integers of any integer dtype, nullable ones included; missing keys
    match each other, as in pandas; keys may take any int64 or uint64 value. Other key dtypes
    are refused with a TypeError naming the column.
    """
    on = key_name(on, "merge")
    check_how(how)
    if how == "right":
        return merge_built(right, BuiltSide(left, on), how, suffixes)
    return merge_built(left, BuiltSide(right, on), how, suffixes)


def check_how(how):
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
    left_fill, right_fill = _has_missing(left_rows), _has_missing(right_rows)
    key = _key(left, right, left_key, right_key, left_rows, right_rows, left_fill)
    return assemble(
        left, right, on, (left_rows, left_fill), (right_rows, right_fill), key, suffixes
    )


def _has_missing(rows):
    """Whether some row is -1 (rows of an unsigned dtype never are)."""
    return rows.dtype.kind == "i" and rows.size > 0 and rows.min() < 0


def key_name(on, operation):
    if isinstance(on, (list, tuple)):
        if len(on) != 1:
            raise ValueError(f"orza_hash.{operation}: one key column is supported, not {on!r}")
        on = on[0]
    return on


def _outer(left_key, right_key, left_rows, right_rows):
    """Adds the right rows that nothing matched and sorts by key, missing keys last."""
    matched = np.zeros(len(right_key), dtype=bool)
    matched[right_rows[right_rows >= 0]] = True
    alone = np.flatnonzero(~matched)
    left_rows = np.concatenate([left_rows, np.full(alone.size, -1, dtype=np.int64)])
    right_rows = np.concatenate([right_rows, alone])
    values, na = _keys_of_pairs(left_key, right_key, left_rows, right_rows)
    order = np.argsort(values, kind="stable") if na is None else np.lexsort((values, na))
    return left_rows[order], right_rows[order]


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
    """The key column of the result, as pandas makes it: the left keys in the left column's
    dtype, or, once some pair has no left row, the keys of both sides in their common dtype."""
    import pandas as pd

    if not left_fill:
        return _take(left[left_key.name], left_rows, False)
    values, na = _keys_of_pairs(left_key, right_key, left_rows, right_rows)
    dtype = pd.concat([left[left_key.name].iloc[:0], right[right_key.name].iloc[:0]]).dtype
    if isinstance(dtype, np.dtype):
        return values.astype(dtype)
    key = pd.array(values.astype(dtype.numpy_dtype), dtype=dtype)
    if na is not None:
        key[na] = pd.NA
    return key


def assemble(left, right, on, left_rows, right_rows, key, suffixes):
    """The merged frame from the row pairs, each side's rows given as (rows, whether some are
    -1: no row of that side), columns laid out as pandas.merge lays them out: the left frame's
    (the key where it stands there), then the right frame's but its key; names both sides
    share get the suffixes."""
    import pandas as pd

    left_names = list(left.columns)
    right_names = [name for name in right.columns if name != on]
    shared = (set(left_names) - {on}) & set(right_names)
    if shared and not any(suffixes):
        raise ValueError(f"orza_hash.merge: columns overlap but no suffix was given: {shared}")
    columns = {}
    for position, name in enumerate(left_names):
        if name == on:
            columns[name] = key
        else:
            out = f"{name}{suffixes[0] or ''}" if name in shared else name
            columns[out] = _take(left.iloc[:, position], *left_rows)
    right_positions = {name: position for position, name in enumerate(right.columns)}
    for name in right_names:
        out = f"{name}{suffixes[1] or ''}" if name in shared else name
        columns[out] = _take(right.iloc[:, right_positions[name]], *right_rows)
    return pd.DataFrame(columns, copy=False)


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
