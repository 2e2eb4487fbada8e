"""HashTable: a dict of integer keys (32-bit tables, 64-bit ones for keys that need them) to
32-bit values, looked up a whole array at a time."""

from dataclasses import dataclass
from typing import Any, Optional, Tuple, Union

import numpy as np

from . import _arrays, _core, _key_domains, _pickling, _sizing, _table_keys
from ._arrays import NOT_FOUND, Prepared
from ._errors import BuildError
from ._table_base import Pairs, TableBase, is_integer_key, values_flat


class HashTable(TableBase):
    """A hash table of integer keys to uint32 values, built and queried in batches.

    ``HashTable(keys, values)`` builds the table; without ``values`` each key maps to its
    position in ``keys``, so that ``HashTable(index).lookup(queries, fill_value=-1)`` answers
    what ``pandas.Index(index).get_indexer(queries)`` does. Keys are integers of any integer
    dtype and any value (int64 and uint64 included); values integers from 0 to 4294967295,
    converted from any integer dtype where no value changes. Anything else is refused. Keys
    that all fit 0 .. 4294967295 go to a table of 32-bit keys; others to one of 64-bit keys
    (twice the memory per slot), of the int64 range for signed keys and the uint64 range for
    unsigned ones. A query outside the table's range is absent.

    Keys of other dtypes (bools, floats, datetimes and timedeltas of every unit, tz-aware
    datetimes, nullable and Arrow-backed arrays, categoricals, strings of every storage) go
    through the key layer: a table of their exact words (strings: hashes, each match checked
    against the strings) answers a code per distinct key, missing keys (NaN, NaT, NA, None)
    being one key. Lookups compare queries of any dtype as ``Index.get_indexer`` does: numbers
    by value (-0.0 is 0.0, 1.0 is 1, no bool is a number), times by instant, categoricals by
    value, strings with strings; strings against times are refused (TypeError).

    A repeated key behaves as in a dict: the last value given for it wins (without ``values``,
    the position of its last copy), and ``len()`` counts distinct keys.

    ``space_usage`` is the number of slots per key (at least 1.03): more space builds and
    looks up faster. The table keeps a copy of its pairs (8 or 12 bytes a pair) and pickles as
    them.
    """

    def _empty(self) -> "_Contents":
        return _Contents()

    def build(self, keys: Any, values: Any = None) -> "HashTable":
        """Replaces the contents with ``keys`` -> ``values`` (positions if None); returns self.

        On a refused input or a failed build the table keeps what it held before."""
        if _table_keys.takes_keys(keys):
            self._contents = _keyed_contents(keys, values)
            return self
        self._build(keys, values, distinct_only=False)
        return self

    @classmethod
    def of_distinct(cls, keys: Any, *, space_usage: float = 1.25) -> Optional["HashTable"]:
        """``HashTable(keys, space_usage=space_usage)``, each key mapped to its position, when
        no key repeats.

        Parameters
        ----------
        keys : array of integers
            The keys, as ``HashTable`` takes them.
        space_usage : float
            Slots per key, as ``HashTable`` takes it.

        Returns
        -------
        HashTable or None
            The table; None when some key repeats (found by one lookup of the keys, nothing
            else built) or the table could not be built.

        Examples
        --------
        >>> import orza_hash
        >>> orza_hash.HashTable.of_distinct([7, 3, 9]).lookup([9, 7])
        array([2, 0], dtype=uint32)
        >>> orza_hash.HashTable.of_distinct([7, 3, 7]) is None
        True
        """
        table = cls(space_usage=space_usage)
        return table if table._build(keys, None, distinct_only=True) else None

    def _build(self, keys: Any, values: Any, distinct_only: bool) -> bool:
        """`build`; with `distinct_only`, positions of keys that must all be distinct: False
        (the contents untouched) when some key repeats or the table cannot be built."""
        pairs = self._pairs(keys, values)
        domain = pairs.keys.domain
        reserved_value = None
        if pairs.reserved_values is not None and pairs.reserved_values.size:
            if distinct_only and pairs.reserved_values.size > 1:
                return False
            reserved_value = int(pairs.reserved_values[-1])
        given = pairs
        built = self._build_distinct(pairs, distinct_only)
        if built is None:
            return False
        table, entry_count, size, pairs = built
        all_ones_keys = None
        if table is not None and pairs.values.holds_not_found:
            mask = pairs.values.flat == NOT_FOUND
            all_ones_keys = _KeySet(pairs.keys.flat[mask], domain)
        size += reserved_value is not None
        copies = _copy_pairs(given, pairs, reserved_value)
        self._contents = _Contents(
            table, entry_count, size, all_ones_keys, reserved_value, copies, domain
        )
        return True

    def _build_distinct(
        self, pairs: Pairs, distinct_only: bool = False
    ) -> Optional[Tuple[Any, int, int, Pairs]]:
        """(table, entry count, distinct keys, the pairs it holds): the pairs with one copy of
        each key, its last value; with `distinct_only`, None unless the keys are distinct and
        their table is built."""
        count = pairs.keys.size
        if count == 0:
            return None, 0, 0, pairs
        if pairs.positions:
            # Distinct values: the table answers each key with its own position exactly when
            # no key is repeated, so one lookup of the keys tells.
            table = self._basic(pairs)
            if table is not None:
                answers = pairs.keys.result(table.retrieve(pairs.keys.words), shape=(count,))
                if pairs.keys.xp.array_equal(answers, values_flat(pairs.values)):
                    return table, count, count, pairs
        if distinct_only:
            return None
        keep = _last_of_each_key(pairs.keys, self._space_usage)
        if keep is not None:
            pairs = _take(pairs, keep)
        table = self._basic(pairs)
        if table is None:
            raise BuildError(
                f"orza_hash: the table of {pairs.keys.size:,} keys could not be built within "
                f"its {_sizing.BUILD_ATTEMPTS} attempts at space usage {self._space_usage:g}: "
                "a larger space_usage helps"
            )
        return table, pairs.keys.size, pairs.keys.size, pairs

    def _basic(self, pairs: Pairs) -> Any:
        """A basic table of the pairs, or None when its build failed."""
        entry_count = _sizing.entry_count_for(pairs.keys.size, self._space_usage)
        table = _key_domains.new_table(
            _core.Kind.BASIC, entry_count, self._space_usage, pairs.keys.domain
        )
        if table.insert(pairs.keys.words, pairs.values.words):
            return table
        return None

    def lookup(
        self, queries: Any, fill_value: int = NOT_FOUND, *, return_found: bool = False
    ) -> Union[Any, Tuple[Any, Any]]:
        """The value of each query key, ``fill_value`` where the key is absent.

        Results are uint32, or int64 when ``fill_value`` is negative, shaped like
        ``queries``. With ``return_found=True`` also a bool array, True where the key is
        present."""
        fill, wide = _arrays.check_fill(fill_value)
        contents = self._contents
        if contents.keyed is not None:
            return contents.keyed.lookup(queries, fill, wide, return_found)
        if _table_keys.takes_keys(queries):
            return self._lookup_converted(queries, fill_value, return_found)
        prepared = _arrays.prepare(queries, _core.Role.QUERIES, domain=contents.domain)
        table = contents.table
        if table is None or prepared.size == 0:
            results = prepared.xp.full(prepared.shape, NOT_FOUND, dtype=np.uint32)
        else:
            results = prepared.result(table.retrieve(prepared.words))
        all_ones_keys = contents.all_ones_keys
        reserved = contents.reserved_value is not None and prepared.holds_not_found
        if fill == NOT_FOUND and not wide and not return_found and not reserved:
            return prepared.export(results)
        want_found = return_found or all_ones_keys is not None or reserved
        flat = results.reshape(-1)
        if prepared.on_host:
            out = _arrays.empty(flat.size, np.intp) if wide else flat
            found = _arrays.empty(flat.size, bool) if want_found else None
            _core.finish_lookup(flat, fill, out if wide else None, found)
        else:
            from . import _device

            out, found = _device.finish_lookup(flat, fill, wide, want_found)
        if all_ones_keys is not None:
            # An absent answer may be the value 0xFFFFFFFF of a present key.
            absent = prepared.xp.nonzero(~found)[0]
            if absent.size:
                present = absent[all_ones_keys.contains(prepared.flat[absent])]
                found[present] = True
                out[present] = NOT_FOUND
        if reserved:
            hit = prepared.reserved()
            found[hit] = True
            out[hit] = contents.reserved_value
        out = prepared.export(out.reshape(prepared.shape))
        if return_found:
            return out, prepared.export(found.reshape(prepared.shape))
        return out

    def _lookup_converted(self, queries: Any, fill_value: int, return_found: bool) -> Any:
        """`lookup` of queries of another dtype than integers in a table of integer keys."""
        unsigned = self._contents.domain == _key_domains.U64
        integers, present = _table_keys.integer_queries(queries, unsigned, "HashTable.lookup")
        out, found = self.lookup(integers, fill_value, return_found=True)
        if not present.all():
            out[~present] = fill_value
            found &= present
        return (out, found) if return_found else out

    def contains(self, queries: Any) -> Any:
        """A bool array, True where the query key is in the table."""
        return self.lookup(queries, return_found=True)[1]

    def __contains__(self, key: object) -> bool:
        if self._contents.keyed is not None:
            return bool(self.contains([key])[0])
        return is_integer_key(key) and bool(self.contains(np.asarray([key]))[0])

    def __len__(self) -> int:
        """The number of distinct keys of the last build."""
        return self._contents.size

    def __reduce__(self) -> Any:
        # Pickled as the pairs it holds; unpickling builds the table again.
        if self._contents.keyed is not None:
            return _pickling.reduce(self, self._contents.keyed.pairs())
        return _pickling.reduce(self, self._contents.pairs)

    @property
    def nbytes(self) -> int:
        """Bytes of device memory the table holds."""
        contents = self._contents
        if contents.keyed is not None:
            return contents.keyed.nbytes
        if contents.table is None:
            return 0
        extra = contents.all_ones_keys.nbytes if contents.all_ones_keys is not None else 0
        bits = _key_domains.key_bits(contents.domain)
        return _sizing.basic_bytes(contents.entry_count, self._space_usage, bits) + extra

    def __repr__(self) -> str:
        return (
            f"orza_hash.HashTable(size={len(self):,}, space_usage={self._space_usage:g}, "
            f"nbytes={self.nbytes:,}, backend={_core.backend!r})"
        )


@dataclass(frozen=True)
class _Contents:
    """What one build made: the table (None when empty) and what its lookups need."""

    table: Any = None
    entry_count: int = 0
    size: int = 0
    # Keys whose value is 0xFFFFFFFF, which a lookup reports like an absent key.
    all_ones_keys: Any = None
    # The value of the domain's reserved key, kept beside the table (None: not a key).
    reserved_value: Optional[int] = None
    # The pairs the table holds (values None: positions), copied for pickling.
    pairs: Any = None
    # The key domain of the table (_key_domains): which keys and words it holds.
    domain: str = _key_domains.U32
    # Keys of other dtypes than integers: their codes and the value of each (None: integers).
    keyed: Any = None


def _keyed_contents(keys: Any, values: Any) -> _Contents:
    """The contents of a build of keys of another dtype than integers (`_table_keys`)."""
    index = _table_keys.KeyIndex(keys, "HashTable", sort=False)
    count = index.codes.size
    if values is None:
        given = np.arange(count, dtype=np.uint32)
    else:
        prepared = _arrays.prepare(values, _core.Role.VALUES, one_dimensional=True)
        if prepared.size != count:
            raise ValueError(
                f"orza_hash: keys and values must be as long as each other, not {count:,} keys "
                f"and {prepared.size:,} values"
            )
        given = np.asarray(values_flat(prepared)).astype(np.uint32)
    # As in a dict, the last value given for a key wins.
    code_values = given[_table_keys.last_rows(index.codes, index.count)]
    return _Contents(size=index.count, keyed=_Keyed(index, code_values))


class _Keyed:
    """A table of keys of another dtype: the codes of its keys and the value of each code."""

    def __init__(self, index: Any, code_values: np.ndarray):
        self.index, self.code_values = index, code_values

    def lookup(self, queries: Any, fill: int, wide: bool, return_found: bool) -> Any:
        shape = np.shape(queries) if isinstance(queries, np.ndarray) else None
        if shape is not None and len(shape) > 1:
            queries = queries.reshape(-1)
        codes = self.index.lookup(queries)
        found = codes >= 0
        values = self.code_values[np.maximum(codes, 0)] if self.code_values.size else codes
        out = values.astype(np.intp if wide else np.uint32)
        out[~found] = fill
        if shape is not None and len(shape) > 1:
            out, found = out.reshape(shape), found.reshape(shape)
        return (out, found) if return_found else out

    def pairs(self) -> Any:
        if self.index.count == 0:
            return None
        return self.index.uniques, self.code_values

    @property
    def nbytes(self) -> int:
        return self.index.nbytes


def _copy_pairs(given: Pairs, held: Pairs, reserved_value: Optional[int]) -> Any:
    """Copies of the pairs a build holds, for pickling: the keys given and positions when they
    are all held as given, else each distinct key once with its value."""
    if held is given and reserved_value is None:
        return _pickling.copy_pairs(held.keys, None if held.positions else held.values)
    xp = held.keys.xp
    domain = held.keys.domain
    key_dtype = _key_domains.KEY_DTYPE[domain]
    keys = held.keys.flat if held.keys.size else xp.empty(0, dtype=key_dtype)
    values = values_flat(held.values) if held.keys.size else xp.empty(0, dtype=np.uint32)
    keys, values = keys.astype(key_dtype), values.astype(np.uint32)
    if reserved_value is not None:
        reserved_key = _key_domains.RESERVED_KEY[domain]
        keys = xp.concatenate([keys, xp.full(1, reserved_key, dtype=key_dtype)])
        values = xp.concatenate([values, xp.full(1, reserved_value, dtype=np.uint32)])
    return (keys, values) if keys.size else None


def _last_of_each_key(keys: Prepared, space_usage: float) -> Any:
    """The ascending positions of the last copy of each distinct key, or None when no key is
    repeated."""
    count = keys.size
    entry_count = _sizing.entry_count_for(count, space_usage)
    table = _key_domains.new_table(_core.Kind.COMPACTING, entry_count, space_usage, keys.domain)
    if not table.insert(keys.words, None):
        raise BuildError(
            f"orza_hash: the repeated keys of {count:,} could not be indexed within "
            f"{_sizing.BUILD_ATTEMPTS} attempts at space usage {space_usage:g}: "
            "a larger space_usage helps"
        )
    distinct = table.key_count()
    if distinct == count:
        return None
    dense = keys.result(table.retrieve(keys.words), shape=(count,))
    if keys.on_host:
        # The first appearance in the reversed keys is the last in the keys.
        reversed_dense = np.ascontiguousarray(dense[::-1])
        codes = np.empty(count, dtype=np.intp)
        first = _core.first_appearance(reversed_dense, None, distinct, False, codes)
        return np.sort(count - 1 - first)
    _, first = keys.xp.unique(dense[::-1], return_index=True)
    return keys.xp.sort(count - 1 - first)


def _take(pairs: Pairs, keep: Any) -> Pairs:
    """The pairs at the positions `keep`."""
    keys = _arrays.prepare(pairs.keys.flat[keep], _core.Role.KEYS, domain=pairs.keys.domain)
    values = _arrays.prepare(values_flat(pairs.values)[keep], _core.Role.VALUES)
    return Pairs(keys, values, pairs.reserved_values, pairs.positions)


class _KeySet:
    """A set of keys in a compacting table, for the rare lookup that must tell the value
    0xFFFFFFFF from an absent key."""

    def __init__(self, keys: Any, domain: str):
        prepared = _arrays.prepare(keys, _core.Role.KEYS, domain=domain)
        count = prepared.size
        self._domain = domain
        self._entry_count = _sizing.entry_count_for(count, 1.25)
        self._table = _key_domains.new_table(
            _core.Kind.COMPACTING, self._entry_count, 1.25, domain
        )
        if not self._table.insert(prepared.words, None):
            raise BuildError("orza_hash: the keys whose value is 0xFFFFFFFF could not be indexed")
        self._distinct = self._table.key_count()

    def contains(self, queries: Any) -> Any:
        prepared = _arrays.prepare(queries, _core.Role.QUERIES, domain=self._domain)
        results = prepared.result(self._table.retrieve(prepared.words))
        return results != NOT_FOUND

    @property
    def nbytes(self) -> int:
        bits = _key_domains.key_bits(self._domain)
        return _sizing.compacting_bytes(self._entry_count, 1.25, self._distinct, bits)
