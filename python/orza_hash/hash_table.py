"""HashTable: a dict of 32-bit keys to 32-bit values, looked up a whole array at a time."""

from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _arrays, _core, _pickling, _sizing
from ._arrays import NOT_FOUND
from ._errors import BuildError

_MAX_COPIES = 5  # a basic table places at most N + 1 copies of one key, N = 4 functions


class HashTable:
    """A hash table of uint32 keys to uint32 values, built and queried in batches.

    ``HashTable(keys, values)`` builds the table; without ``values`` each key maps to its
    position in ``keys``, so that ``HashTable(index).lookup(queries, fill_value=-1)`` answers
    what ``pandas.Index(index).get_indexer(queries)`` does. Keys are integers from 0 to
    4294967294 (4294967295 is reserved); values any integers from 0 to 4294967295. Other integer
    dtypes are converted where no value changes; anything else is refused.

    Keys should be distinct: for a repeated key a lookup returns one of its values (which one
    is not specified), and a key given more than five times cannot be stored.

    ``space_usage`` is the number of slots per key (at least 1.03): more space builds and
    looks up faster. The table keeps a copy of its pairs (8 bytes a pair) and pickles as them.
    """

    def __init__(self, keys=None, values=None, *, space_usage=1.25):
        self._space_usage = _sizing.check_space_usage(space_usage)
        # Replaced whole by each build, so that a lookup in another thread sees one build.
        self._contents = _Contents()
        if keys is not None:
            self.build(keys, values)
        elif values is not None:
            raise TypeError("orza_hash: values were given without keys")

    def build(self, keys, values=None):
        """Replaces the contents with ``keys`` -> ``values`` (positions if None); returns self.

        On a refused input or a failed build the table keeps what it held before."""
        prepared_keys = _arrays.prepare(keys, _core.Role.KEYS)
        entry_count = _sizing.entry_count_for(prepared_keys.size, self._space_usage)
        if values is None:
            prepared_values = _arrays.positions(prepared_keys.size, prepared_keys)
        else:
            prepared_values = _arrays.prepare(values, _core.Role.VALUES)
        _arrays.same_length(prepared_keys, prepared_values)
        count = prepared_keys.size
        if count == 0:
            self._contents = _Contents()
            return self
        table = _core.Table(_core.Kind.BASIC, entry_count, self._space_usage)
        if not table.insert(prepared_keys.words, prepared_values.words):
            raise BuildError(self._why_not_built(prepared_keys))
        all_ones_keys = None
        if prepared_values.holds_not_found:
            xp = prepared_keys.xp
            mask = prepared_values.flat == NOT_FOUND
            all_ones_keys = _KeySet(prepared_keys.flat[mask].astype(xp.uint32))
        pairs = _pickling.copy_pairs(prepared_keys, None if values is None else prepared_values)
        self._contents = _Contents(table, entry_count, count, all_ones_keys, pairs)
        return self

    def _why_not_built(self, keys):
        flat = keys.flat
        uniques, counts = keys.xp.unique(flat, return_counts=True)
        most = int(counts.max())
        if most > _MAX_COPIES:
            key = int(uniques[int(counts.argmax())])
            return (
                f"orza_hash: key {key} is given {most} times, and a HashTable holds at most "
                f"{_MAX_COPIES} copies of one key: give each key once (MultiTable keeps any "
                "number of values per key)"
            )
        return (
            f"orza_hash: the table of {keys.size:,} keys could not be built within its 9 "
            f"attempts at space usage {self._space_usage:g}: a larger space_usage helps"
        )

    def lookup(self, queries, fill_value=NOT_FOUND, *, return_found=False):
        """The value of each query key, ``fill_value`` where the key is absent.

        Results are uint32, or int64 when ``fill_value`` is negative, shaped like
        ``queries``. With ``return_found=True`` also a bool array, True where the key is
        present."""
        fill, wide = _arrays.check_fill(fill_value)
        prepared = _arrays.prepare(queries, _core.Role.QUERIES)
        contents = self._contents
        table = contents.table
        if table is None or prepared.size == 0:
            results = prepared.xp.full(prepared.shape, NOT_FOUND, dtype=np.uint32)
        else:
            results = prepared.result(table.retrieve(prepared.words))
        all_ones_keys = contents.all_ones_keys
        if fill == NOT_FOUND and not wide and not return_found:
            return prepared.export(results)
        want_found = return_found or all_ones_keys is not None
        flat = results.reshape(-1)
        if prepared.on_host:
            wide_out, found = _core.finish_lookup(flat, fill, wide, want_found)
            out = wide_out if wide else flat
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
        out = prepared.export(out.reshape(prepared.shape))
        if return_found:
            return out, prepared.export(found.reshape(prepared.shape))
        return out

    def contains(self, queries):
        """A bool array, True where the query key is in the table."""
        return self.lookup(queries, return_found=True)[1]

    def __contains__(self, key):
        return bool(self.contains(np.asarray([key]))[0])

    def __len__(self):
        """The number of pairs of the last build."""
        return self._contents.size

    def __reduce__(self):
        # Pickled as the pairs it was built from; unpickling builds the table again.
        return _pickling.reduce(self, self._contents.pairs)

    @property
    def space_usage(self):
        return self._space_usage

    @property
    def nbytes(self):
        """Bytes of device memory the table holds."""
        contents = self._contents
        if contents.table is None:
            return 0
        extra = contents.all_ones_keys.nbytes if contents.all_ones_keys is not None else 0
        return _sizing.basic_bytes(contents.entry_count, self._space_usage) + extra

    def __repr__(self):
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
    # The pairs of the build (values None: positions), copied for pickling.
    pairs: Any = None


class _KeySet:
    """A set of keys in a compacting table, for the rare lookup that must tell the value
    0xFFFFFFFF from an absent key."""

    def __init__(self, keys):
        prepared = _arrays.prepare(keys, _core.Role.KEYS)
        count = prepared.size
        self._entry_count = _sizing.entry_count_for(count, 1.25)
        self._table = _core.Table(_core.Kind.COMPACTING, self._entry_count, 1.25)
        if not self._table.insert(prepared.words, None):
            raise BuildError("orza_hash: the keys whose value is 0xFFFFFFFF could not be indexed")
        self._distinct = self._table.key_count()

    def contains(self, queries):
        prepared = _arrays.prepare(queries, _core.Role.QUERIES)
        results = prepared.result(self._table.retrieve(prepared.words))
        return results != NOT_FOUND

    @property
    def nbytes(self):
        return _sizing.compacting_bytes(self._entry_count, 1.25, self._distinct)
