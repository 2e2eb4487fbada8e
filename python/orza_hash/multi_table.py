"""MultiTable: every value given with each key, grouped; the index of a group-by or a join."""

import dataclasses

import numpy as np

from . import _arrays, _core, _pickling, _sizing
from ._errors import BuildError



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
        # Replaced whole by each build, so that a lookup in another thread sees one build.
        self._contents = _Contents(None, 0, 0, self._space_usage, None)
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
            self._contents = _Contents(None, 0, 0, self._space_usage, like)
            return self
        table = _core.Table(_core.Kind.MULTIVALUE, entry_count, self._space_usage)
        if not table.insert(prepared_keys.words, prepared_values.words):
            raise BuildError(
                f"orza_hash: the multivalue table of {count:,} pairs could not be built within "
                f"its attempts at space usage {self._space_usage:g}: a larger space_usage helps"
            )
        self._contents = _Contents(table, count, table.key_count(), self._space_usage, like)
        return self

    def _runs(self, table, prepared):
        """(first, count) of each query, in the caller's namespace, before export."""
        if table is None or prepared.size == 0:
            runs = prepared.xp.zeros(prepared.shape + (2,), dtype=np.uint32)
        else:
            runs = prepared.result(table.retrieve(prepared.words), columns=2)
        return runs[..., 0], runs[..., 1]

    def lookup(self, queries):
        """``(first, count)``: uint32 arrays shaped like ``queries``, the run of each query
        key's values in ``values``; ``(0, 0)`` for an absent key."""
        prepared = _arrays.prepare(queries, _core.Role.QUERIES)
        first, count = self._runs(self._contents.table, prepared)
        return prepared.export(first), prepared.export(count)

    def join(self, queries):
        """The inner join of ``queries`` with the table: ``(positions, values)``, one element
        per pair of a query and a value of its key; ``positions`` (int64) are positions in the
        flattened ``queries``, grouped by query in ascending order."""
        prepared = _arrays.prepare(queries, _core.Role.QUERIES)
        contents = self._contents
        xp = prepared.xp
        first, count = self._runs(contents.table, prepared)
        first = first.reshape(-1).astype(np.int64)
        count = count.reshape(-1).astype(np.int64)
        ends = xp.cumsum(count)
        total = int(ends[-1]) if ends.size else 0
        values = contents.values(prepared)
        pair = xp.arange(total, dtype=np.int64)
        if prepared.on_host:
            positions = np.repeat(np.arange(count.size, dtype=np.int64), count)
        else:  # CuPy repeats by a scalar or a host list only
            positions = xp.searchsorted(ends, pair, side="right")
        # The j-th pair of query i reads values[first_i + j].
        taken = values[first[positions] + pair - (ends - count)[positions]]
        return prepared.export(positions), prepared.export(taken)

    @property
    def values(self):
        """All values, those of one key side by side, in the ascending order of their keys."""
        contents = self._contents
        return contents.like.export(contents.values(contents.like))

    @property
    def keys(self):
        """The distinct keys, ascending: the order of their runs in ``values``."""
        contents = self._contents
        return contents.like.export(contents.keys())

    def __len__(self):
        """The number of pairs of the last build."""
        return self._contents.size

    def __reduce__(self):
        # Pickled as its pairs (each key repeated over its run); unpickling builds it again.
        keys = self.keys
        if len(keys) == 0:
            return _pickling.reduce(self, None)
        count = self.lookup(keys)[1]
        return _pickling.reduce(self, (_pickling.repeat(keys, count), self.values))

    @property
    def space_usage(self):
        return self._space_usage

    @property
    def nbytes(self):
        """Bytes of device memory the table holds."""
        contents = self._contents
        if contents.table is None:
            return 0
        return _sizing.multivalue_bytes(contents.size, contents.space_usage, contents.distinct)

    def __repr__(self):
        return (
            f"orza_hash.MultiTable(size={len(self):,}, keys={self._contents.distinct:,}, "
            f"space_usage={self._space_usage:g}, nbytes={self.nbytes:,}, "
            f"backend={_core.backend!r})"
        )


class _Contents:
    """What one build made: the table (None when empty), its sizes, the kind of array it was
    built from (`like`), and the values and keys, copied out once when first asked for."""

    def __init__(self, table, size, distinct, space_usage, like):
        self.table, self.size, self.distinct = table, size, distinct
        self.space_usage = space_usage
        self.like = like if like is not None else _arrays.host_like()
        self._values = None
        self._keys = None

    def values(self, prepared):
        """The grouped values as an array of `prepared`'s namespace."""
        if prepared.xp is not self.like.xp:
            return self._copy_out(self.table.values() if self.table else None, prepared)
        if self._values is None:
            self._values = self._copy_out(self.table.values() if self.table else None, self.like)
        return self._values

    def keys(self):
        if self._keys is None:
            words = self.table.keys() if self.table else None
            self._keys = self._copy_out(words, self.like, self.distinct)
        return self._keys

    def _copy_out(self, words, prepared, size=None):
        size = self.size if size is None else size
        if words is None:
            return prepared.empty((0,))
        return prepared.result(words, shape=(size,))
