"""MultiTable: every value given with each key, grouped; the index of a group-by or a join."""

from typing import Any, Optional, Tuple

import numpy as np

from . import _arrays, _core, _key_domains, _pickling, _sizing, _table_keys
from ._arrays import Prepared
from ._errors import BuildError
from ._table_base import TableBase, is_integer_key


class MultiTable(TableBase):
    """A hash table of integer keys to any number of uint32 values each.

    ``MultiTable(keys, values)`` groups the values by key; without ``values`` each key
    collects the positions where it occurs in ``keys`` (the rows of each group of a group-by).
    ``values`` holds all values, those of one key side by side (the order within a key is not
    specified); ``keys`` the distinct keys in ascending order. ``lookup(queries)`` gives each
    query key's run of ``values`` as ``(first, count)``, ``(0, 0)`` when absent, so the values
    of key ``k`` are ``values[first:first + count]``; ``lookup(table.keys)`` gives the runs of
    all groups in order. ``join(queries)`` pairs each query with each of its key's values;
    ``key in table`` and ``contains(queries)`` tell whether keys are present.

    Keys are integers of any integer dtype and any value (int64 and uint64 included), values
    integers from 0 to 4294967295. Keys that all fit 0 .. 4294967295 go to a table of 32-bit
    keys and ``keys`` is uint32; others to one of 64-bit keys, of the int64 range for signed
    keys (``keys`` int64) and the uint64 range for unsigned ones (``keys`` uint64). A query
    outside the table's range is absent.

    Keys of other dtypes (as `HashTable` takes them, lookups compared as
    ``Index.get_indexer`` compares them) are held as dense codes in key order: ``keys`` is then
    an array of the keys' own kind, ascending (categoricals in category order), the missing key
    last.
    """

    def _empty(self) -> "_Contents":
        return _Contents(None, 0, 0, self._space_usage, None, None, _key_domains.U32)

    def build(self, keys: Any, values: Any = None) -> "MultiTable":
        """Replaces the contents with the pairs ``keys``, ``values`` (positions if None);
        returns self. On a refused input or a failed build the table keeps what it held."""
        if _table_keys.takes_keys(keys):
            index = _table_keys.KeyIndex(keys, "MultiTable", sort=True)
            codes = MultiTable(index.codes.astype(np.uint32), values, space_usage=self._space_usage)
            contents = _Contents(None, len(codes), index.count, self._space_usage, None, None,
                                 _key_domains.U32)  # fmt: skip
            contents.keyed = (index, codes)
            self._contents = contents
            return self
        pairs = self._pairs(keys, values)
        prepared_keys, prepared_values = pairs.keys, pairs.values
        domain = prepared_keys.domain
        count = prepared_keys.size
        like = Prepared(
            None, None, (0,), prepared_keys.dtype, prepared_keys.xp, prepared_keys.framework
        )
        reserved = pairs.reserved_values
        if reserved is not None and reserved.size == 0:
            reserved = None
        total = count + (reserved.size if reserved is not None else 0)
        if count == 0:
            distinct = 1 if reserved is not None else 0
            self._contents = _Contents(
                None, total, distinct, self._space_usage, like, reserved, domain
            )
            return self
        entry_count = _sizing.entry_count_for(count, self._space_usage)
        table = _key_domains.new_table(
            _core.Kind.MULTIVALUE, entry_count, self._space_usage, domain
        )
        if not table.insert(prepared_keys.words, prepared_values.words):
            raise BuildError(
                f"orza_hash: the multivalue table of {count:,} pairs could not be built within "
                f"its attempts at space usage {self._space_usage:g}: a larger space_usage helps"
            )
        distinct = table.key_count() + (reserved is not None)
        self._contents = _Contents(
            table, total, distinct, self._space_usage, like, reserved, domain
        )
        return self

    def _runs(self, contents: "_Contents", prepared: Prepared) -> Tuple[Any, Any]:
        """(first, count) of each query, in the caller's namespace, before export."""
        table = contents.table
        if table is None or prepared.size == 0:
            runs = prepared.xp.zeros(prepared.shape + (2,), dtype=np.uint32)
        else:
            runs = prepared.result(table.retrieve(prepared.words), columns=2)
        first, count = runs[..., 0], runs[..., 1]
        if contents.reserved is not None and prepared.holds_not_found:
            # The reserved key, the largest word, has the last run.
            hit = prepared.reserved().reshape(prepared.shape)
            first[hit] = contents.table_values
            count[hit] = contents.reserved.size
        return first, count

    def lookup(self, queries: Any) -> Tuple[Any, Any]:
        """``(first, count)``: uint32 arrays shaped like ``queries``, the run of each query
        key's values in ``values``; ``(0, 0)`` for an absent key."""
        contents = self._contents
        if contents.keyed is not None or _table_keys.takes_keys(queries):
            codes, present = self._codes(queries)
            first, count = self._converted(queries).lookup(codes)
            first[~present], count[~present] = 0, 0
            return first, count
        prepared = _arrays.prepare(queries, _core.Role.QUERIES, domain=contents.domain)
        first, count = self._runs(contents, prepared)
        return prepared.export(first), prepared.export(count)

    def _converted(self, queries: Any) -> "MultiTable":
        """The table that answers `_codes(queries)`: the table of codes of keys of another dtype
        than integers, or this one."""
        keyed = self._contents.keyed
        return keyed[1] if keyed is not None else self

    def _codes(self, queries: Any) -> Any:
        """(queries in the keys of `_converted`, which of them can be present): codes of keys
        of another dtype than integers (absent ones: a code no key has), or integers as
        ``Index.get_indexer`` compares them with integer keys."""
        if isinstance(queries, np.ndarray) and queries.ndim > 1:
            codes, present = self._codes(queries.reshape(-1))
            return codes.reshape(queries.shape), present.reshape(queries.shape)
        keyed = self._contents.keyed
        if keyed is not None:
            index = keyed[0]
            codes = index.lookup(queries)
            present = np.ones(codes.size, dtype=bool)
            return np.where(codes >= 0, codes, index.count).astype(np.uint32), present
        unsigned = self._contents.domain == _key_domains.U64
        return _table_keys.integer_queries(queries, unsigned, "MultiTable.lookup")

    def contains(self, queries: Any) -> Any:
        """A bool array shaped like ``queries``, True where the query key is in the table."""
        contents = self._contents
        if contents.keyed is not None or _table_keys.takes_keys(queries):
            codes, present = self._codes(queries)
            return self._converted(queries).contains(codes) & present
        prepared = _arrays.prepare(queries, _core.Role.QUERIES, domain=contents.domain)
        _, count = self._runs(contents, prepared)
        return prepared.export(count != 0)

    def __contains__(self, key: object) -> bool:
        if self._contents.keyed is not None:
            return bool(self.contains([key])[0])
        return is_integer_key(key) and bool(self.contains(np.asarray([key]))[0])

    def join(self, queries: Any) -> Tuple[Any, Any]:
        """The inner join of ``queries`` with the table: ``(positions, values)``, one element
        per pair of a query and a value of its key; ``positions`` (int64) are positions in the
        flattened ``queries``, grouped by query in ascending order."""
        contents = self._contents
        if contents.keyed is not None or _table_keys.takes_keys(queries):
            codes, present = self._codes(queries)
            positions, values = self._converted(queries).join(codes)
            keep = present.reshape(-1)[positions]
            return (positions, values) if keep.all() else (positions[keep], values[keep])
        prepared = _arrays.prepare(queries, _core.Role.QUERIES, domain=contents.domain)
        xp = prepared.xp
        first, count = self._runs(contents, prepared)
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
    def values(self) -> Any:
        """All values, those of one key side by side, in the ascending order of their keys."""
        contents = self._contents
        if contents.keyed is not None:
            return contents.keyed[1].values
        return contents.like.export(contents.values(contents.like))

    @property
    def keys(self) -> Any:
        """The distinct keys, ascending: the order of their runs in ``values``."""
        contents = self._contents
        if contents.keyed is not None:
            return contents.keyed[0].uniques
        return contents.like.export(contents.keys())

    def __len__(self) -> int:
        """The number of pairs of the last build."""
        return self._contents.size

    def __reduce__(self) -> Any:
        # Pickled as its pairs (each key repeated over its run); unpickling builds it again.
        keyed = self._contents.keyed
        if keyed is not None:
            index, codes = keyed
            if index.count == 0:
                return _pickling.reduce(self, None)
            count = codes.lookup(np.arange(index.count, dtype=np.uint32))[1]
            rows = np.repeat(np.arange(index.count), count)
            return _pickling.reduce(self, (index.uniques.take(rows), codes.values))
        keys = self.keys
        if len(keys) == 0:
            return _pickling.reduce(self, None)
        count = self.lookup(keys)[1]
        return _pickling.reduce(self, (_pickling.repeat(keys, count), self.values))

    @property
    def nbytes(self) -> int:
        """Bytes of device memory the table holds."""
        contents = self._contents
        if contents.keyed is not None:
            return contents.keyed[1].nbytes + contents.keyed[0].nbytes
        if contents.table is None:
            return 0
        return _sizing.multivalue_bytes(
            contents.table_values,
            contents.space_usage,
            contents.table_keys,
            _key_domains.key_bits(contents.domain),
        )

    def __repr__(self) -> str:
        return (
            f"orza_hash.MultiTable(size={len(self):,}, keys={self._contents.distinct:,}, "
            f"space_usage={self._space_usage:g}, nbytes={self.nbytes:,}, "
            f"backend={_core.backend!r})"
        )


class _Contents:
    """What one build made: the table (None when empty), its sizes, the kind of array it was
    built from (`like`), the values of the domain's reserved key kept beside the table, its key
    domain, and the values and keys, copied out once when first asked for."""

    def __init__(
        self,
        table: Any,
        size: int,
        distinct: int,
        space_usage: float,
        like: Optional[Prepared],
        reserved: Optional[Any],
        domain: str,
    ):
        self.table, self.size, self.distinct = table, size, distinct
        self.domain = domain
        self.space_usage = space_usage
        self.like = like if like is not None else _arrays.host_like()
        self.reserved = reserved
        self.table_values = size - (reserved.size if reserved is not None else 0)
        self.table_keys = distinct - (reserved is not None)
        self._values = None
        self._keys = None
        # Keys of other dtypes than integers: (their _table_keys.KeyIndex, the table of codes).
        self.keyed = None

    def values(self, prepared: Prepared) -> Any:
        """The grouped values as an array of `prepared`'s namespace."""
        if prepared.xp is not self.like.xp:
            return self._values_in(prepared)
        if self._values is None:
            self._values = self._values_in(self.like)
        return self._values

    def _values_in(self, prepared: Prepared) -> Any:
        words = self.table.values() if self.table else None
        values = _copy_out(words, prepared, self.table_values)
        if self.reserved is not None:
            values = prepared.xp.concatenate([values, prepared.xp.asarray(self.reserved)])
        return values

    def keys(self) -> Any:
        if self._keys is None:
            xp = self.like.xp
            key_dtype = _key_domains.KEY_DTYPE[self.domain]
            if self.table:
                keys = self.like.keys_result(self.table.keys(), self.domain, self.table_keys)
            else:
                keys = xp.empty(0, dtype=key_dtype)
            if self.reserved is not None:
                reserved_key = _key_domains.RESERVED_KEY[self.domain]
                keys = xp.concatenate([keys, xp.full(1, reserved_key, dtype=key_dtype)])
            self._keys = keys
        return self._keys


def _copy_out(words: Any, prepared: Prepared, size: int) -> Any:
    if words is None:
        return prepared.empty((0,))
    return prepared.result(words, shape=(size,))
