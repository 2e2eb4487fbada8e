"""factorize: codes and uniques of an array of integer keys, as pandas.factorize gives them."""

from typing import Any, Optional, Tuple

import numpy as np

from . import _arrays, _core, _key_domains, _keys, _sizing
from ._errors import BuildError


def factorize(
    keys: Any,
    sort: bool = False,
    use_na_sentinel: bool = True,
    *,
    size_hint: Optional[int] = None,
    space_usage: float = 1.25,
    code_dtype: Any = np.int64,
) -> Tuple[Any, Any]:
    """Encodes ``keys`` as ``(codes, uniques)`` with ``uniques[codes] == keys``, as
    ``pandas.factorize`` does for integer keys.

    ``codes`` (int64, one per key) give the position of each key in ``uniques``, which holds
    each distinct key once, in the order of first appearance; with ``sort=True`` uniques
    ascend (as in ``pandas.factorize(keys, sort=True)`` and
    ``numpy.unique(keys, return_inverse=True)``). The same keys always give the same result.
    ``code_dtype=numpy.int32`` gives int32 codes instead (the same values in half the memory)
    for up to 2**31 - 1 keys; int64 and int32 are the dtypes offered.

    Missing values (NA of pandas nullable integer arrays and Series, masked elements of NumPy
    masked arrays) are coded -1 and left out of ``uniques``; with ``use_na_sentinel=False``
    they get a code of their own, and ``uniques`` holds NA where pandas puts it. ``uniques``
    is of the kind pandas gives: an Index for a Series or an Index, an array of the same
    nullable type for a nullable array, a NumPy array of the keys' dtype otherwise (a masked
    array for a masked array). Lists and other sequences are taken as NumPy arrays; a scalar
    or an array of two or more dimensions is refused, as pandas refuses them.

    Keys are integers of any integer dtype and any value (int64 and uint64 included): keys
    that all fit 0 .. 4294967295 go to a table of 32-bit keys, others to one of 64-bit keys.
    Keys of other dtypes (bools, floats, datetimes, timedeltas, categoricals, strings, and
    their nullable and Arrow-backed forms) are taken as pandas.factorize takes them, through
    the exact words of the key layer (`_keys`).

    pyarrow Arrays and ChunkedArrays (which pandas.factorize refuses) are taken as
    ``pandas.array(keys, dtype=pandas.ArrowDtype(keys.type))``, the answer that of
    pandas.factorize for that array: uniques of the keys' own Arrow type, nulls missing.
    Strings (string, large_string, string_view) are hashed over Arrow's buffers. A dictionary
    array's keys are its values, coded in order of first appearance: the answer pandas gives
    for a dictionary of distinct values in that order (as ``dictionary_encode`` makes one),
    where pandas codes other dictionaries by their indices and keeps unused entries.

    Host keys of a small range are coded through an array indexed by key, keys that repeat a
    lot through each thread's own table of its distinct keys, and sorted keys that hardly
    repeat by sorting them; the others go to a compacting table sized for every key given.
    ``size_hint``, the number of distinct keys expected, sizes that table for that many
    instead: less memory when keys repeat a lot, but a fuller table, whose build takes longer,
    and a hint below the true number costs a failed build before one at full size.
    """
    space_usage = _sizing.check_space_usage(space_usage)
    code_dtype = _check_code_dtype(code_dtype)
    _check_size_hint(size_hint)
    keys = _keys.from_arrow(keys)  # pyarrow arrays: as pandas' arrays of their Arrow type
    if _arrays.is_device_array(keys):
        return _factorize_device(keys, sort, space_usage, size_hint, code_dtype)
    if not _keys.is_integer_input(keys):  # floats, datetimes, strings...: the key layer's words
        table = {"space_usage": space_usage, "size_hint": size_hint}
        return _keys.factorize(keys, sort, use_na_sentinel, code_dtype, **table)
    return factorize_with_first(keys, sort, use_na_sentinel, size_hint, space_usage, code_dtype)[:2]


def factorize_with_first(
    keys: Any,
    sort: bool = False,
    use_na_sentinel: bool = True,
    size_hint: Optional[int] = None,
    space_usage: float = 1.25,
    code_dtype: np.dtype = np.dtype(np.int64),
) -> Tuple[Any, Any, Optional[np.ndarray]]:
    """`factorize` of host integer keys (checked arguments), and the position of the first
    element of each code when the way the keys took gives it (None otherwise)."""
    data, missing = _arrays.split_missing(keys, _core.Role.KEYS)
    all_missing = False
    if missing is not None:
        missing = np.ascontiguousarray(missing.reshape(-1), dtype=bool)
        if not missing.any():
            missing = None
        else:
            # A missing element's stored value may be anything: give it the value of a present
            # one, so that the table holds no key that only missing elements have.
            present_at = np.flatnonzero(~missing)
            all_missing = present_at.size == 0
            stand_in = data.reshape(-1)[present_at[0]] if present_at.size else 0
            data = np.where(missing.reshape(data.shape), stand_in, data).astype(data.dtype)
    array, flat = _arrays.checked_host(data, _core.Role.KEYS, one_dimensional=True)
    count = flat.size
    code_missing = not use_na_sentinel and missing is not None
    _check_code_range(count, code_dtype)
    if count == 0:
        codes = np.empty(0, dtype=code_dtype)
        first0 = np.empty(0, dtype=np.int64)
        return codes, _wrap_uniques(keys, flat[:0], np.zeros(0, dtype=bool), array.dtype), first0
    codes = _arrays.empty(count, code_dtype)
    first = _core.direct_factorize(flat, missing, code_missing, sort, direct_slots(count), codes)
    if first is None:  # keys that repeat: each thread's table of its distinct keys
        most, most_keys = MEMO_MOST_DISTINCT[sort], memo_most_keys(count)
        first = _core.memo_factorize(flat, missing, code_missing, sort, most, most_keys, codes)
    if first is not None:
        mask = missing[first] if missing is not None else np.zeros(first.size, dtype=bool)
        return codes, _wrap_uniques(keys, _arrays.take(flat, first), mask, array.dtype), first
    if sort and missing is None and SORT_SORTS:
        # Sorted keys that hardly repeat: sorting them orders and codes them at once.
        first = _sort_and_code(flat, codes)
        if first is not None:
            uniques = _wrap_uniques(keys, flat[first], np.zeros(first.size, bool), array.dtype)
            return codes, uniques, first
    prepared = _arrays.stage_host(array, flat, _core.Role.KEYS)
    domain = prepared.domain
    reserved_key = _key_domains.RESERVED_KEY[domain]
    if prepared.holds_not_found and bool(prepared.reserved().all()):
        # Only the reserved key, which a table does not hold: its lookups miss.
        table = None
        dense = np.full(count, _arrays.NOT_FOUND, dtype=np.uint32)
        distinct = 0
    else:
        table = _build(prepared, count, space_usage, size_hint)
        dense = prepared.result(table.retrieve(prepared.words))
        distinct = table.key_count()
    if not sort:
        first = _core.first_appearance(dense, missing, distinct, code_missing, codes)
        mask = missing[first] if missing is not None else np.zeros(first.size, dtype=bool)
        return codes, _wrap_uniques(keys, _arrays.take(flat, first), mask, prepared.dtype), first
    # Sorted: label each dense index by the rank of its key (missing last, as pandas does).
    # Slot `distinct` is the reserved key, the largest word, slot `distinct + 1` the missing
    # elements. The table's key words ascend as its keys do, in every domain.
    key_dtype = _key_domains.KEY_DTYPE[domain]
    slot_keys = np.zeros(distinct + 2, dtype=key_dtype)
    if distinct:
        slot_keys[:distinct] = prepared.keys_result(table.keys(), domain, distinct)
    slot_keys[distinct] = reserved_key
    ranked = _ascending_order(slot_keys[:distinct]) if not all_missing else []
    reserved_present = prepared.holds_not_found and _holds_unmasked_reserved(prepared, missing)
    order = np.concatenate(
        [
            np.asarray(ranked, dtype=np.int64),
            np.array([distinct] * reserved_present + [distinct + 1] * code_missing, np.int64),
        ]
    )
    labels = np.full(distinct + 2, -1, dtype=np.int64)
    labels[order] = np.arange(order.size, dtype=np.int64)
    _core.relabel(dense, missing, distinct, code_missing, labels, codes)
    mask = order == distinct + 1
    values = slot_keys[order]
    return codes, _wrap_uniques(keys, values, mask, prepared.dtype), None


# Keys that span fewer values than this always go through an array indexed by key (a MiB of
# first sights, within a core's cache); keys of a wider range do when they span no more values
# than there are keys, up to DIRECT_SLOTS_MOST (the array then costs no more than a table).
DIRECT_SLOTS_LEAST = 1 << 17
DIRECT_SLOTS_MOST = 1 << 24


# Keys of which a thread's chunk holds more distinct ones than a fraction of all the elements
# (unsorted, sorted) or than `memo_most_keys` are coded through the compacting table, sized for
# every key, instead of the threads' own tables of their distinct keys (which then no longer
# stay in a core's cache, and whose merge and sort take longer than the table's build).
MEMO_MOST_DISTINCT = {False: 1 / 8, True: 1 / 32}
MEMO_MOST_KEYS = 1 << 16
MEMO_MOST_KEYS_EVER = 1 << 18


def memo_most_keys(count: int) -> int:
    """The most distinct keys a thread's table takes from `count` keys: MEMO_MOST_KEYS, or one
    per 32 keys for more keys (each key's repeats then pay for its misses), up to
    MEMO_MOST_KEYS_EVER."""
    return min(MEMO_MOST_KEYS_EVER, max(MEMO_MOST_KEYS, count // 32))


# Whether sorted keys that are too distinct for the threads' tables are coded by sorting them
# (when they span fewer than 2**32 values) rather than through the compacting table.
SORT_SORTS = True


def direct_slots(count: int) -> int:
    """The most values that `count` keys may span to be coded through an array indexed by key."""
    return max(DIRECT_SLOTS_LEAST, min(count, DIRECT_SLOTS_MOST))


def _check_code_dtype(code_dtype: Any) -> np.dtype:
    try:
        dtype = np.dtype(code_dtype)
    except TypeError:
        dtype = None
    if dtype not in (np.dtype(np.int64), np.dtype(np.int32)):
        raise TypeError(
            f"orza_hash: code_dtype must be numpy.int64 or numpy.int32, not {code_dtype!r}"
        )
    return dtype


_LARGEST_CODE = {np.dtype(np.int64): 2**63 - 1, np.dtype(np.int32): 2**31 - 1}


def _check_code_range(count: int, code_dtype: np.dtype) -> None:
    if count > _LARGEST_CODE[code_dtype]:
        raise ValueError(
            f"orza_hash: {count:,} keys may need codes up to {count - 1:,}, more than "
            f"{code_dtype.name} holds: use code_dtype=numpy.int64"
        )


def _holds_unmasked_reserved(prepared: Any, missing: Optional[np.ndarray]) -> bool:
    hit = prepared.reserved()
    if missing is not None:
        hit &= ~missing
    return bool(hit.any())


def _check_size_hint(size_hint: Optional[int]) -> Optional[int]:
    if size_hint is None:
        return None
    hint = int(size_hint)
    if hint < 1:
        raise ValueError(f"orza_hash: size_hint must be at least 1, not {size_hint!r}")
    return hint


def _build(prepared: Any, count: int, space_usage: float, size_hint: Optional[int]) -> Any:
    """A compacting table of the keys: sized for `size_hint` distinct keys first when given."""
    sizes = [count]
    if size_hint is not None:
        hint = _check_size_hint(size_hint)
        if hint < count:
            sizes.insert(0, hint)
    for entries in sizes:
        entry_count = _sizing.entry_count_for(entries, space_usage)
        table = _key_domains.new_table(
            _core.Kind.COMPACTING, entry_count, space_usage, prepared.domain
        )
        if table.insert(prepared.words, None):
            return table
    raise BuildError(
        f"orza_hash: the compacting table of {count:,} keys could not be built within its "
        f"{_sizing.BUILD_ATTEMPTS} attempts at space usage {space_usage:g}: "
        "a larger space_usage helps"
    )


def _wrap_uniques(original: Any, values: np.ndarray, mask: np.ndarray, dtype: Any) -> Any:
    """The uniques (`mask`: the missing one) as pandas would hand them back for `original`."""
    values = values.astype(dtype, copy=False)
    module = type(original).__module__
    if module.startswith("pandas"):
        import pandas as pd

        array = getattr(original, "array", original)
        if hasattr(array, "_mask"):  # nullable: the same extension type
            uniques = type(array)(values, mask)
        else:
            uniques = values
        if isinstance(original, (pd.Series, pd.Index)):
            return pd.Index(uniques)
        return uniques
    if isinstance(original, np.ma.MaskedArray):
        return np.ma.MaskedArray(values, mask=mask)
    return values


def _factorize_device(
    keys: Any, sort: bool, space_usage: float, size_hint: Optional[int], code_dtype: np.dtype
):
    """Device arrays: the same answers, relabelled with the array library's own functions."""
    prepared = _arrays.prepare(keys, _core.Role.KEYS, one_dimensional=True)
    xp = prepared.xp
    count = prepared.size
    _check_code_range(count, code_dtype)
    if count == 0:
        return (
            prepared.export(xp.empty(0, dtype=code_dtype)),
            prepared.export(xp.empty(0, dtype=prepared.dtype)),
        )
    table = _build(prepared, count, space_usage, size_hint)
    dense = prepared.result(table.retrieve(prepared.words)).astype(np.int64)
    distinct = table.key_count()
    dense[dense == _arrays.NOT_FOUND] = distinct  # the key 0xFFFFFFFF, which the table drops
    if sort:
        uniques, codes = xp.unique(prepared.flat, return_inverse=True)
        return prepared.export(codes.reshape(-1).astype(code_dtype)), prepared.export(uniques)
    _, first = xp.unique(dense, return_index=True)
    order = xp.sort(first)
    label = xp.empty(distinct + 1, dtype=np.int64)
    label[dense[order]] = xp.arange(order.size, dtype=np.int64)
    codes = label[dense].astype(code_dtype, copy=False)
    uniques = prepared.flat[order].astype(prepared.dtype)
    return prepared.export(codes), prepared.export(uniques)


def _sort_and_code(flat: np.ndarray, codes: np.ndarray) -> Optional[np.ndarray]:
    """The position of the first element of each distinct key of `flat`, in ascending order of
    the keys, writing each key's rank among them into `codes`; None (codes untouched) when the
    keys span 2**32 values or more.

    Each key, less the lowest, goes with its position into one uint64, and the words are
    sorted as plain numbers (NumPy sorts them with vector instructions): the keys come out in
    order with the positions to write their ranks to."""
    count = flat.size
    if count >= 2**32:
        return None
    low, high = flat.min(), flat.max()
    if int(high) - int(low) >= 2**32:
        return None
    packed = flat.astype(np.uint64)
    packed -= np.uint64(int(low) % 2**64)  # exact modulo 2**64 for signed keys too
    packed <<= np.uint64(32)
    packed |= np.arange(count, dtype=np.uint64)
    packed.sort()
    order = (packed & np.uint64(0xFFFFFFFF)).view(np.int64)
    packed >>= np.uint64(32)  # the keys less the lowest, ascending
    new = np.empty(count, dtype=bool)
    new[0] = True
    np.not_equal(packed[1:], packed[:-1], out=new[1:])
    ranks = np.cumsum(new, dtype=codes.dtype)
    ranks -= 1
    codes[order] = ranks
    return order[new]  # a run's first word holds its least position


def _ascending_order(keys: np.ndarray) -> np.ndarray:
    """The positions of `keys`, which are distinct, in ascending order of their keys.

    Distinct keys need no stable sort. 32-bit keys go with their positions into one uint64
    each and are sorted as plain numbers, which NumPy does with vector instructions, several
    times faster than any argsort; wider keys take the default argsort."""
    if keys.dtype.itemsize > 4 or keys.size > 0xFFFFFFFF:
        return np.argsort(keys)
    packed = keys.astype(np.uint64) << np.uint64(32)
    packed |= np.arange(keys.size, dtype=np.uint64)
    packed.sort()
    return (packed & np.uint64(0xFFFFFFFF)).astype(np.int64)

