"""The join of two frames' rows through a MultiTable built on one side: the row pairs of each
kind of join, and the merged frame made from them in pandas' layout."""

from __future__ import annotations

import warnings
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _core, _gather, _key_columns, _keys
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
        # Every key once: a basic table of the same pairs answers a probe with the row itself,
        # one read and one result per probe where the runs take two of each. One lookup of the
        # keys in it tells whether they are distinct; only when they are not is the MultiTable
        # of their runs built.
        self.unique = None
        if column.na is None and words.size:
            self.unique = HashTable.of_distinct(words, space_usage=_PROBE_SPACE_USAGE)
        self._words = None if self.unique is not None else words
        self._runs_table = None

    def _multi(self):
        """(MultiTable, rows, missing): the table of the key runs, the built rows in run order
        (those of missing keys last) and the run of the missing keys; made on first use."""
        if self._runs_table is not None:
            return self._runs_table
        column = self.column
        words = self._words
        if words is None:
            words, _ = _key_columns.encode(column, self.encoding)
        if column.na is None:
            table = MultiTable(words)
            missing = np.empty(0, dtype=np.int64)
        else:  # the rows of missing keys, which match one another, follow the table's rows
            present = np.flatnonzero(~column.na)
            table = MultiTable(words[present], present.astype(np.uint32))
            missing = np.flatnonzero(column.na)
        stored = _rows_ascending_within_keys(table)
        rows = np.concatenate([stored, missing]) if missing.size else stored
        self._runs_table = (table, rows, (stored.size, missing.size))
        self._words = None
        return self._runs_table

    @property
    def table(self):
        """The MultiTable of the key runs."""
        return self._multi()[0]

    @property
    def rows(self):
        """The built rows in the order of the table's runs, those of missing keys last."""
        return self._multi()[1]

    @property
    def missing(self):
        """(first, count): the run of the missing keys in `rows`."""
        return self._multi()[2]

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
        probe_rows, built_rows = self._pairs(column, keep_unmatched)
        if probe_rows is None:
            probe_rows = np.arange(len(column), dtype=np.int64)
        return probe_rows, built_rows

    def ordered_pairs(
        self, column: _key_columns.KeyColumn, keep_unmatched: bool = False
    ) -> tuple[np.ndarray | None, np.ndarray]:
        """`pairs`, but None for the probe rows when they are every probe row once, in order
        (each probe row with one pair): the probe frame's columns are then the result's as
        they are."""
        probe_rows, built_rows = self._pairs(column, keep_unmatched)
        if column.key is None and self.column.key is None:
            return probe_rows, built_rows
        in_order = probe_rows is None
        if in_order:
            probe_rows = np.arange(len(column), dtype=np.int64)
        probe_rows, built_rows = _keys.verify_pairs(
            column, self.column, probe_rows, built_rows, keep_unmatched
        )
        # The comparison only takes pairs away (a probe row of a join that keeps unmatched
        # rows keeps one, without a built row): rows that came in order still are where
        # none went.
        if in_order and probe_rows.size == len(column):
            return None, built_rows
        return probe_rows, built_rows

    def _pairs(self, column, keep_unmatched):
        """`pairs`, before the comparison of hashed keys; probe rows None where they are each
        probe row once, in order."""
        if self.unique is not None:
            return self._unique_pairs(column, keep_unmatched)
        first, count = self.runs(column)
        probes = count.size
        most = int(count.max()) if probes else 0
        if most <= 1:  # each probe row matches at most one row: no expansion
            if not keep_unmatched:
                probe_rows = np.flatnonzero(count)
                built_rows = self.rows[first[probe_rows]]
                return (None if probe_rows.size == probes else probe_rows), built_rows
            built_rows = np.full(probes, -1, dtype=np.int64)
            matched = count.astype(bool)
            built_rows[matched] = self.rows[first[matched]]
            return None, built_rows
        total = int(count.sum())
        if keep_unmatched:
            total += int(np.count_nonzero(count == 0))
        probe_rows = np.empty(total, dtype=np.int64)
        built_rows = np.empty(total, dtype=np.int64)
        # One pass on the threads writes each probe row's matches from its run.
        _core.expand_runs(first, count, self.rows, None, None, keep_unmatched, None, probe_rows,
                          built_rows, None)  # fmt: skip
        return probe_rows, built_rows

    def outer_pairs(self, column: _key_columns.KeyColumn) -> tuple | None:
        """The pairs of an outer join of a probe key column (the left side) with the built
        one: ``(probe_rows, built_rows, pair_keys)`` as `_outer` gives them, in key order
        (missing keys last); None where this way does not apply (distinct built keys, keys
        compared after hashing, or keys that no 32-bit word orders).

        The probe rows and the built rows that nothing matched are ordered by key first, and
        the pairs are then written in that order from the runs: the sort and the pairs'
        reordering never touch the (larger) expanded pairs."""
        if self.unique is not None or column.key is not None or self.column.key is not None:
            return None
        encoding = _ordered_encoding(column, self.column)
        if encoding is None:
            return None
        first, count = self.runs(column)
        rows = self.rows
        # The positions of `rows` that some run a probe row matches covers.
        hit = count > 0
        starts = np.bincount(first[hit], minlength=rows.size + 1)
        starts -= np.bincount(first[hit] + count[hit], minlength=rows.size + 1)
        covered = np.cumsum(starts[:-1]) > 0
        alone = np.sort(rows[~covered])
        probes = len(column)
        if probes + alone.size > _key_columns.MAX_WORD:
            return None
        left_words, _ = _key_columns.encode(column, encoding)
        right_words, _ = _key_columns.encode(self.column, encoding)
        words = np.concatenate([left_words, right_words[alone]])
        na = None
        if column.na is not None or self.column.na is not None:
            left_na = column.na if column.na is not None else np.zeros(probes, bool)
            right_na = self.column.na
            if right_na is None:
                right_na = np.zeros(len(self.column), bool)
            na = np.concatenate([left_na, right_na[alone]])
            if not na.any():
                na = None
        order, sorted_words = _stable_order(words, na)
        width = np.maximum(count, 1)
        total = int(width.sum()) + alone.size
        probe_rows = np.empty(total, dtype=np.int64)
        built_rows = np.empty(total, dtype=np.int64)
        pair_words = np.empty(total, dtype=np.uint32)
        _core.expand_runs(first, count, rows, order, alone.astype(np.int64), True, sorted_words,
                          probe_rows, built_rows, pair_words)  # fmt: skip
        dtype = column.values.dtype
        values = pair_words.astype(dtype)
        values += dtype.type(encoding.base)
        sorted_na = None
        if na is not None:
            missing = int(width[na[:probes]].sum()) + int(na[probes:].sum())
            sorted_na = np.zeros(total, dtype=bool)
            sorted_na[total - missing :] = True
        return probe_rows, built_rows, (values, sorted_na)

    def _unique_pairs(self, column, keep_unmatched):
        words, outside = _key_columns.encode(column, self.encoding)
        rows = self.unique.lookup(words)
        if outside is not None:
            rows[outside] = NOT_FOUND
        if column.na is not None:
            rows[column.na] = NOT_FOUND
        if keep_unmatched:
            built_rows = np.empty(rows.size, dtype=np.int64)
            _core.finish_lookup(rows, -1, built_rows, None)
            return None, built_rows
        probe_rows = np.flatnonzero(rows != NOT_FOUND)
        if probe_rows.size == rows.size:
            return None, rows.astype(np.int64)
        return probe_rows, _gather.take(rows, probe_rows).astype(np.int64)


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
    """Whether some row is -1 (rows of an unsigned dtype, and None rows, never are)."""
    return rows is not None and rows.dtype.kind == "i" and rows.size > 0 and rows.min() < 0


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
    keys = [(on, probe_key, side.column)]
    if how == "outer":
        pairs = side.outer_pairs(probe_key)
        if pairs is not None:
            left_rows, right_rows, pair_keys = pairs
            return assemble(frame, side.frame, keys, left_rows, right_rows, suffixes,
                            pair_keys=pair_keys)  # fmt: skip
    probe_rows, built_rows = side.ordered_pairs(probe_key, keep_unmatched=how != "inner")
    if side_is_left:
        left, right, left_key, right_key = side.frame, frame, side.column, probe_key
        left_rows, right_rows = built_rows, probe_rows
    else:
        left, right, left_key, right_key = frame, side.frame, probe_key, side.column
        left_rows, right_rows = probe_rows, built_rows
    pair_keys = None
    if how == "outer":
        left_rows, right_rows, pair_keys = _outer(left_key, right_key, left_rows, right_rows)
    keys = [(on, left_key, right_key)]
    return assemble(left, right, keys, left_rows, right_rows, suffixes, pair_keys=pair_keys)


def join_rows(left_keys, right_keys, how, sort=False):
    """The row pairs of a join of key columns (lists of KeyColumns, one per key, the same
    length on both sides): ``(left_rows, right_rows)``, int64, -1 where a pair has no row of
    that side, in pandas' order. Inner and left joins follow the left rows, right joins the
    right rows, each row with its matches in the other side's order; outer joins, and every
    join with `sort`, are in key order (missing keys last), stable within a key."""
    left_rows, right_rows, _ = join_pairs(left_keys, right_keys, how, sort)
    if left_rows is None:
        left_rows = np.arange(len(left_keys[0]), dtype=np.intp)
    if right_rows is None:
        right_rows = np.arange(len(right_keys[0]), dtype=np.intp)
    left_rows = left_rows.astype(np.intp, copy=False)  # pandas' indexers are intp
    right_rows = right_rows.astype(np.intp, copy=False)
    if sort and how != "outer":
        left_key, right_key = _one_key(left_keys, right_keys, ordered=True)
        order = _key_order(left_key, right_key, left_rows, right_rows)
        return left_rows[order], right_rows[order]
    return left_rows, right_rows


def join_pairs(left_keys, right_keys, how, sort=False):
    """`join_rows` before its `sort`, where a side's rows may be None: every row of that side
    once, in order (so that its columns are the result's as they are); and, for an outer
    join of one key column, the key of each pair as `_outer` gives it (else None). `sort`
    says whether the caller puts the pairs in key order afterwards."""
    left_key, right_key = _one_key(left_keys, right_keys, ordered=keys_ordered(how, sort))
    if how == "right":
        side = BuiltSide(None, None, column=left_key)
        right_rows, left_rows = side.ordered_pairs(right_key, True)
    else:
        side = BuiltSide(None, None, column=right_key)
        if how == "outer":
            pairs = side.outer_pairs(left_key)
            if pairs is not None:
                left_rows, right_rows, pair_keys = pairs
                return left_rows, right_rows, pair_keys if len(left_keys) == 1 else None
        left_rows, right_rows = side.ordered_pairs(left_key, keep_unmatched=how != "inner")
    if how != "outer":
        return left_rows, right_rows, None
    left_rows, right_rows, pair_keys = _outer(left_key, right_key, left_rows, right_rows)
    return left_rows, right_rows, pair_keys if len(left_keys) == 1 else None


def keys_ordered(how, sort):
    """Whether a join's key words must follow key order (outer joins, the anti joins and
    `sort` put the pairs in it); inner, left and right joins without `sort` need equality
    only, so their string keys take exact codes rather than ranks."""
    return bool(sort) or how not in ("inner", "left", "right")


def _one_key(left_keys, right_keys, ordered=True):
    """The key columns of both sides as one KeyColumn each (`ordered`: `_keys.common`'s)."""
    left_keys, right_keys = _keys.common(
        left_keys, right_keys, "merge", check=False, ordered=ordered
    )
    if len(left_keys) == 1:
        return left_keys[0], right_keys[0]
    return _key_columns.combine(left_keys, right_keys, "merge")


def _outer(left_key, right_key, left_rows, right_rows):
    """Adds the right rows that nothing matched and sorts by key, missing keys last:
    ``(left_rows, right_rows, pair_keys)``, where `left_rows` may be None (each left row once,
    in order) on the way in, and `pair_keys` is ``(values, na)``, the key of each pair after
    the sort (na None: none missing), or None where the pairs were sorted another way."""
    count = len(left_key) if left_rows is None else left_rows.size
    # One flag past the right rows, which the pairs without a right row (-1) set.
    matched = np.zeros(len(right_key) + 1, dtype=bool)
    matched[right_rows] = True
    alone = np.flatnonzero(~matched[:-1])
    encoding = _ordered_encoding(left_key, right_key)
    if encoding is None or count + alone.size > _key_columns.MAX_WORD:
        if left_rows is None:
            left_rows = np.arange(count, dtype=np.int64)
        left_rows = np.concatenate([left_rows, np.full(alone.size, -1, dtype=np.int64)])
        right_rows = np.concatenate([right_rows, alone])
        order = _key_order(left_key, right_key, left_rows, right_rows)
        return left_rows[order], right_rows[order], None
    # Words that keep the keys' order (their distance from the smaller side's least key), of
    # the left rows as the pairs hold them, then of the right rows that nothing matched: one
    # stable radix sort of the words orders the pairs.
    left_words, _ = _key_columns.encode(left_key, encoding)
    right_words, _ = _key_columns.encode(right_key, encoding)
    if left_rows is not None:
        left_words = _gather.take(left_words, left_rows)
    words = np.concatenate([left_words, right_words[alone]])
    na = None
    if left_key.na is not None or right_key.na is not None:
        left_na = left_key.na if left_key.na is not None else np.zeros(len(left_key), bool)
        right_na = right_key.na if right_key.na is not None else np.zeros(len(right_key), bool)
        if left_rows is not None:
            left_na = left_na[left_rows]
        na = np.concatenate([left_na, right_na[alone]])
        if not na.any():
            na = None
    order, sorted_words = _stable_order(words, na)
    right_rows = np.concatenate([right_rows, alone])
    if left_rows is None:
        left_rows = np.where(order < count, order, -1)
        (right_rows,) = _gather.take_all([right_rows], order)
    else:
        left_rows = np.concatenate([left_rows, np.full(alone.size, -1, dtype=np.int64)])
        left_rows, right_rows = _gather.take_all([left_rows, right_rows], order)
    dtype = left_key.values.dtype
    values = sorted_words.astype(dtype)
    values += dtype.type(encoding.base)
    sorted_na = None
    if na is not None:
        sorted_na = np.zeros(order.size, dtype=bool)
        sorted_na[order.size - int(na.sum()) :] = True
    return left_rows, right_rows, (values, sorted_na)


def _ordered_encoding(left_key, right_key):
    """An encoding of both sides' present keys in 32-bit words that sort as the keys do, or
    None where their span is wider or their dtypes differ."""
    if left_key.values.dtype != right_key.values.dtype or left_key.values.dtype.kind not in "iu":
        return None
    ranges = [_key_columns.bounds_of(key) for key in (left_key, right_key)]
    ranges = [bounds for bounds in ranges if bounds is not None]
    if not ranges:
        return None
    low = min(bounds[0] for bounds in ranges)
    high = max(bounds[1] for bounds in ranges)
    if high - low > _key_columns.MAX_WORD:
        return None
    unsigned = left_key.values.dtype == np.uint64
    return _key_columns.Encoding(low, high - low, unsigned=unsigned)


def _stable_order(words, na):
    """The stable order of uint32 words, those where `na` is True last, and the words in that
    order (arbitrary where missing)."""
    if na is None:
        order = np.empty(words.size, dtype=np.int64)
        sorted_words = np.empty(words.size, dtype=np.uint32)
        _core.stable_order_u32(words, order, sorted_words)
        return order, sorted_words
    present = np.flatnonzero(~na)
    present_order, present_words = _stable_order(np.ascontiguousarray(words[present]), None)
    order = np.concatenate([present[present_order], np.flatnonzero(na)])
    return order, np.concatenate([present_words, np.zeros(words.size - present.size, np.uint32)])


def _key_order(left_key, right_key, left_rows, right_rows):
    """The stable order of the pairs by their key, missing keys last."""
    values, na = _keys_of_pairs(left_key, right_key, left_rows, right_rows)
    if na is None and values.dtype.itemsize == 8 and values.size <= _key_columns.MAX_WORD:
        return _stable_order_64(values)
    return np.argsort(values, kind="stable") if na is None else np.lexsort((values, na))


def _stable_order_64(values):
    """The stable order of int64 or uint64 values: two stable radix passes over their 32-bit
    halves (the low one first), several times faster than argsort (the packed words of
    several key columns span more than 32 bits)."""
    bits = values.view(np.uint64)
    if values.dtype == np.int64:  # the sign bit flipped: unsigned order is the signed one
        bits = bits ^ np.uint64(2**63)
    low = np.ascontiguousarray(bits, dtype=np.uint32)  # the low 32 bits of each
    by_low = np.empty(values.size, dtype=np.int64)
    _core.stable_order_u32(low, by_low, None)
    high = (bits >> np.uint64(32)).astype(np.uint32)
    high = _gather.take(high, by_low)
    by_high = np.empty(values.size, dtype=np.int64)
    _core.stable_order_u32(np.ascontiguousarray(high), by_high, None)
    return _gather.take(by_low, by_high)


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


def _key(left, right, left_key, right_key, left_rows, right_rows, left_fill, gathers, pair_keys):
    """A key column of the result, as pandas makes it: the left keys in the left column's
    dtype, or, once some pair has no left row, the keys of both sides in their common dtype
    (the right keys in theirs when no pair has a left row). `pair_keys` holds the key of each
    pair where the join has them at hand (None: read from the sides)."""
    import pandas as pd

    if left_key.key is not None or right_key.key is not None:
        left_column, right_column = left[left_key.name], right[right_key.name]
        return _keys.merged_key(
            left_column, right_column, left_key, right_key,
            _all_rows(left_rows, left), _all_rows(right_rows, right),
        )  # fmt: skip
    left_column = left[left_key.name]
    if not left_fill:
        return gathers.take(left_column, left_rows, False)
    if (left_rows < 0).all():  # no left row at all: the right keys, in their dtype
        right_column = right[right_key.name]
        return gathers.take(right_column, right_rows, _has_missing(right_rows))
    if pair_keys is not None:
        values, na = pair_keys
    else:
        values, na = _keys_of_pairs(
            left_key, right_key, left_rows, _all_rows(right_rows, right)
        )
    dtype = pd.concat([left_column.iloc[:0], right[right_key.name].iloc[:0]]).dtype
    if isinstance(dtype, np.dtype):
        return values.astype(dtype, copy=False)
    key = pd.array(values.astype(dtype.numpy_dtype, copy=False), dtype=dtype)
    if na is not None:
        key[na] = pd.NA
    return key


def _all_rows(rows, frame):
    """`rows`, or every row of `frame` in order where they are None."""
    return np.arange(len(frame), dtype=np.int64) if rows is None else rows


def assemble(
    left, right, keys, left_rows, right_rows, suffixes, indicator=None, pair_keys=None
):  # fmt: skip
    """The merged frame of the row pairs (-1: no row of that side; None for a side: each of
    its rows once, in order, whose columns are then the result's as they are), laid out as
    pandas.merge lays it out: the left frame's columns (each key where it stands there,
    filled from the right keys where a pair has no left row), then the right frame's but the
    keys both sides name alike; names both sides share get the suffixes, by pandas' rules
    (repeated names are kept, a suffix that makes a name collide raises MergeError). `keys`
    holds (name, left KeyColumn, right KeyColumn) for each key column of that name on both
    sides; `indicator` names the column that tells where each row came from (None: no such
    column); `pair_keys` is the key of each pair of a join on one key column, where the join
    has it (`_outer`). The NumPy columns of a side are gathered together, on the threads."""
    import pandas as pd
    from pandas.core.reshape.merge import _items_overlap_with_suffix

    shared_keys = {name: (left_key, right_key) for name, left_key, right_key in keys}
    right_kept = [i for i, name in enumerate(right.columns) if name not in shared_keys]
    left_labels, right_labels = _items_overlap_with_suffix(
        left.columns, right.columns[right_kept], suffixes
    )
    left_fill, right_fill = _has_missing(left_rows), _has_missing(right_rows)
    gathers = _Gathers()
    arrays = []
    for position, name in enumerate(left.columns):
        if name in shared_keys:
            left_key, right_key = shared_keys[name]
            arrays.append(
                _key(left, right, left_key, right_key, left_rows, right_rows, left_fill,
                     gathers, pair_keys if len(keys) == 1 else None)
            )  # fmt: skip
        else:
            arrays.append(gathers.take(left.iloc[:, position], left_rows, left_fill))
    for position in right_kept:
        arrays.append(gathers.take(right.iloc[:, position], right_rows, right_fill))
    gathers.run()
    arrays = [array.result() if isinstance(array, _Pending) else array for array in arrays]
    labels = left_labels.append(right_labels)
    length = len(left) if left_rows is None else left_rows.size
    if indicator is not None:
        left_rows, right_rows = _all_rows(left_rows, left), _all_rows(right_rows, right)
        codes = (left_rows >= 0).astype(np.int8) + 2 * (right_rows >= 0).astype(np.int8) - 1
        arrays.append(pd.Categorical.from_codes(codes, ["left_only", "right_only", "both"]))
        labels = labels.append(pd.Index([indicator]))
    index = pd.RangeIndex(length)
    # Object arrays stay object: a frame made from them would infer strings (pandas 3). A
    # column kept as it is comes as a Series over the result's index, so that the result
    # shares its data copy-on-write, as pandas' own merge does.
    columns = {}
    for i, array in enumerate(arrays):
        if isinstance(array, pd.Series):
            array = array.set_axis(index)
        elif isinstance(array, np.ndarray) and array.dtype == object:
            array = pd.Series(array, dtype=object, index=index, copy=False)
        columns[i] = array
    frame = pd.DataFrame(columns, index=index, copy=False)
    frame.columns = labels
    if type(left) is not pd.DataFrame:  # pandas keeps the left frame's class
        frame = left._constructor(frame)
    return frame


class _Gathers:
    """The result's columns taken from a side's columns at its rows: a column kept as it is
    where the rows are None, NumPy columns gathered together in one pass over the rows (run
    by `run`, which fills the arrays `take` handed out), others by pandas' take."""

    def __init__(self):
        self._pending = {}  # (id(rows), fill) -> (rows, fill, sources, outs)

    def take(self, column, rows, fill):
        """The column's values at `rows`, missing where a row is -1 if `fill` (in the dtype
        pandas gives a column with missing values: float for integers, object for booleans);
        the column itself where `rows` is None."""
        import pandas as pd

        if rows is None:
            return column
        if isinstance(column.dtype, np.dtype):
            array = column.to_numpy()
            if _gather.target_dtype(array.dtype, fill) is not None and rows.size:
                _, _, sources, outs = self._pending.setdefault(
                    (id(rows), fill), (rows, fill, [], [])
                )
                sources.append(array)
                outs.append(None)  # filled by run()
                return _Pending(outs, len(outs) - 1)
        else:
            array = column.array
        if fill:
            return pd.api.extensions.take(array, rows, allow_fill=True)
        if isinstance(array, np.ndarray):
            return _gather.take(array, rows)
        return array.take(rows)

    def run(self):
        """Gathers the NumPy columns that `take` put off."""
        for rows, fill, sources, outs in self._pending.values():
            outs[:] = _gather.take_columns(rows, sources, fill)


class _Pending:
    """A column that `_Gathers.run` gathers: its place in a list of outputs."""

    __slots__ = ("outs", "index")

    def __init__(self, outs, index):
        self.outs, self.index = outs, index

    def result(self):
        return self.outs[self.index]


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
    right join) and probed with the other side's. Several key columns are joined exactly,
    combined into one word per row: their keys' distances from each column's least key where
    the product of their ranges fits 64 bits, their dense codes (factorized) otherwise.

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
