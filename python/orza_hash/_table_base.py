"""What HashTable and MultiTable share: the space usage, the pairs of a build, and the reserved
key of the build's key domain (0xFFFFFFFF for 32-bit keys, see _key_domains), which the library
cannot store (it marks empty slots) and the tables keep beside them."""

from dataclasses import dataclass, replace
from typing import Any, Optional

import numpy as np

from . import _arrays, _core, _sizing
from ._arrays import Prepared


@dataclass
class Pairs:
    """The keys and values of a build, the pairs of the reserved key taken out."""

    keys: Prepared
    values: Prepared
    # The values given with the reserved key, in the order given (None: no such key).
    reserved_values: Optional[Any]
    # Whether the values are positions in the keys (no values given): distinct values.
    positions: bool


def is_integer_key(key: Any) -> bool:
    """Whether `key` is an integer a table can hold, one of int64 or uint64 (for `in`, which
    answers False otherwise)."""
    if isinstance(key, (bool, np.bool_)) or not isinstance(key, (int, np.integer)):
        return False
    return -(2**63) <= int(key) <= 2**64 - 1


class TableBase:
    """Sizing and building shared by the kinds of table; `_contents` is replaced whole by each
    build, so that a lookup in another thread sees one build."""

    def __init__(self, keys: Any = None, values: Any = None, *, space_usage: float = 1.25):
        self._space_usage = _sizing.check_space_usage(space_usage)
        self._contents = self._empty()
        if keys is not None:
            self.build(keys, values)
        elif values is not None:
            raise TypeError("orza_hash: values were given without keys")

    def _empty(self) -> Any:
        raise NotImplementedError

    def build(self, keys: Any, values: Any = None) -> "TableBase":
        raise NotImplementedError

    def _pairs(self, keys: Any, values: Any) -> Pairs:
        """The build's input, checked (a refusal raises before anything changes)."""
        prepared_keys = _arrays.prepare(keys, _core.Role.KEYS, one_dimensional=True)
        _sizing.entry_count_for(prepared_keys.size, self._space_usage)
        if values is None:
            prepared_values = _arrays.positions(prepared_keys.size, prepared_keys)
        else:
            prepared_values = _arrays.prepare(values, _core.Role.VALUES, one_dimensional=True)
        _arrays.same_length(prepared_keys, prepared_values)
        pairs = Pairs(prepared_keys, prepared_values, None, values is None)
        if prepared_keys.holds_not_found:
            pairs = _split_reserved(pairs)
        return pairs

    @property
    def space_usage(self) -> float:
        """Slots per entry (in single precision, as the library holds it)."""
        return self._space_usage

    def __len__(self) -> int:
        return self._contents.size


def _split_reserved(pairs: Pairs) -> Pairs:
    """The pairs of the reserved key taken out of the build, their values kept."""
    keys, values = pairs.keys, pairs.values
    xp = keys.xp
    reserved = keys.reserved()
    kept = ~reserved
    value_flat = values.flat
    if value_flat is None:  # positions
        value_flat = xp.arange(keys.size, dtype=np.uint32)
    reserved_values = value_flat[reserved].astype(np.uint32)
    kept_keys = _arrays.prepare(keys.flat[kept], _core.Role.KEYS, domain=keys.domain)
    kept_values = _arrays.prepare(value_flat[kept], _core.Role.VALUES)
    # Results keep the caller's kind of array.
    kept_keys = replace(kept_keys, framework=keys.framework, dtype=keys.dtype)
    return Pairs(kept_keys, kept_values, reserved_values, pairs.positions)


def values_flat(values: Prepared) -> Any:
    """The values as a 1-D array (positions made when they were never materialised)."""
    if values.flat is None:
        return values.xp.arange(values.size, dtype=np.uint32)
    return values.flat
