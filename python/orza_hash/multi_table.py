"""MultiTable: every value given with each key, grouped; the index of a group-by or a join."""

import dataclasses

import numpy as np

from . import _arrays, _core, _sizing
from ._errors import BuildError

# A second build when the first fails: the multivalue table sizes itself for its distinct keys,
# and a count of them times the space usage with a large power-of-two factor (2**20 keys at
# 1.25, say) defeats the hash functions; a space usage a hair larger avoids that factor.
_SPACE_USAGE_NUDGE = 1e-4


class MultiTable:
    """A hash table of uint32 keys to any number of uint32 values each.

    ``MultiTable(keys, values)`` groups the values by key; without ``values`` each key
    collects the positions where it occurs in ``keys`` (the rows of each group of a group-by).
    ``values`` holds all values, those of one key side by side (the order within a key is not
    specified); ``keys`` the distinct keys in ascending order. ``lookup(queries)`` gives each
    query key's run of ``values`` as ``(first, count)``, ``(0, 0)`` when absent, so the values
    of key ``k`` are ``values[first:first + count]``; ``lookup(table.keys)`` gives the runs of
    all groups in order. ``join(queries)`` pairs each query with each of its key's values.

    Keys are integers from 0 to 4294967294 (4294967295 is reserved); values any integers from
    0 to 4294967295.
    """

    def __init__(self, keys=None, values=None, *, space_usage=1.25):
        self._space_usage = _sizing.check_space_usage(space_usage)
        self._table = None
        self._size = 0
        self._distinct = 0
        self._table_space_usage = self._space_usage
        self._like = None  # how results are handed back: the kind of array built from
        self._values = None
        self._keys = None
        if keys is not None:
            self.build(keys, values)
        elif values is not None:
            raise TypeError("orza_hash: values were given without keys")

    def build(self, keys, values=None):
        """Replaces the contents with the pairs ``keys``, ``values`` (positions if None);
        returns self. On a refused input or a failed build the table keeps what it held."""
        prepared_keys = _arrays.prepare(keys, _core.Role.KEYS)
        entry_count = _sizing.entry_count_for(prepared_keys.size, self._space_usage)
        if values is None:
            prepared_values = _arrays.positions(prepared_keys.size, prepared_keys)
        else:
            prepared_values = _arrays.prepare(values, _core.Role.VALUES)
        _arrays.same_length(prepared_keys, prepared_values)
        count = prepared_keys.size
        like = dataclasses.replace(prepared_keys, words=None, flat=None)
        if count == 0:
            self._set(None, 0, 0, self._space_usage, like)
            return self
        for space_usage in (self._space_usage, self._space_usage + _SPACE_USAGE_NUDGE):
            table = _core.Table(_core.Kind.MULTIVALUE, entry_count, space_usage)
            if table.insert(prepared_keys.words, prepared_values.words):
                break
        else:
            raise BuildError(
                f"orza_hash: the multivalue table of {count:,} pairs could not be built within "
                f"its attempts at space usage {self._space_usage:g}: a larger space_usage helps"
            )
        self._set(table, count, table.key_count(), space_usage, like)
        return self

    def _set(self, table, size, distinct, space_usage, like):
        self._table, self._size, self._distinct = table, size, distinct
        self._table_space_usage, self._like = space_usage, like
        self._values = self._keys = None

    def _runs(self, prepared):
        """(first, count) of each query, in the caller's namespace, before export."""
        if self._table is None or prepared.size == 0:
            runs = prepared.xp.zeros(prepared.shape + (2,), dtype=np.uint32)
        else:
            runs = prepared.result(self._table.retrieve(prepared.words), columns=2)
        return runs[..., 0], runs[..., 1]

    def lookup(self, queries):
        """``(first, count)``: uint32 arrays shaped like ``queries``, the run of each query
        key's values in ``values``; ``(0, 0)`` for an absent key."""
        prepared = _arrays.prepare(queries, _core.Role.QUERIES)
        first, count = self._runs(prepared)
        return prepared.export(first), prepared.export(count)

    def join(self, queries):
        """The inner join of ``queries`` with the table: ``(positions, values)``, one element
        per pair of a query and a value of its key; ``positions`` (int64) are positions in the
        flattened ``queries``, grouped by query in ascending order."""
        prepared = _arrays.prepare(queries, _core.Role.QUERIES)
        xp = prepared.xp
        first, count = self._runs(prepared)
        first = first.reshape(-1).astype(np.int64)
        count = count.reshape(-1).astype(np.int64)
        ends = xp.cumsum(count)
        total = int(ends[-1]) if ends.size else 0
        positions = xp.repeat(xp.arange(count.size, dtype=np.int64), count)
        # The j-th pair of query i reads values[first_i + j].
        offsets = xp.repeat(first - (ends - count), count)
        values = self._values_array()
        taken = values[xp.arange(total, dtype=np.int64) + offsets] if total else values[:0]
        return prepared.export(positions), prepared.export(taken)

    def _values_array(self):
        if self._values is None:
            if self._table is None:
                like = self._like or _arrays.prepare([], _core.Role.VALUES)
                self._values = like.empty((0,))
            else:
                self._values = self._like.result(self._table.values(), shape=(self._size,))
        return self._values

    @property
    def values(self):
        """All values, those of one key side by side, in the ascending order of their keys."""
        like = self._like or _arrays.prepare([], _core.Role.VALUES)
        return like.export(self._values_array())

    @property
    def keys(self):
        """The distinct keys, ascending: the order of their runs in ``values``."""
        like = self._like or _arrays.prepare([], _core.Role.KEYS)
        if self._keys is None:
            if self._table is None:
                self._keys = like.empty((0,))
            else:
                self._keys = like.result(self._table.keys(), shape=(self._distinct,))
        return like.export(self._keys)

    def __len__(self):
        """The number of pairs of the last build."""
        return self._size

    @property
    def space_usage(self):
        return self._space_usage

    @property
    def nbytes(self):
        """Bytes of device memory the table holds."""
        if self._table is None:
            return 0
        return _sizing.multivalue_bytes(self._size, self._table_space_usage, self._distinct)

    def __repr__(self):
        return (
            f"orza_hash.MultiTable(size={self._size:,}, keys={self._distinct:,}, "
            f"space_usage={self._space_usage:g}, nbytes={self.nbytes:,}, "
            f"backend={_core.backend!r})"
        )
