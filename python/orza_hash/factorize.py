"""factorize: codes and uniques of an array of 32-bit keys, from a compacting table."""

import numpy as np

from . import _arrays, _core, _sizing
from ._errors import BuildError


def factorize(keys, sort=False, *, size_hint=None, space_usage=1.25):
    """Encodes ``keys`` as ``(codes, uniques)`` with ``uniques[codes] == keys``.

    As ``pandas.factorize`` does for integer keys: ``uniques`` holds each distinct key once,
    ``codes`` (uint32, shaped like ``keys``) the position of each key in ``uniques``. Without
    ``sort`` the order of ``uniques`` is the table's dense indices, not the order of first
    appearance; with ``sort=True`` uniques ascend, as in ``pandas.factorize(keys, sort=True)``
    and ``numpy.unique(keys, return_inverse=True)``. ``uniques`` has the dtype of ``keys``.

    Keys are integers from 0 to 4294967294 (4294967295 is reserved). The table is sized for
    every key given; ``size_hint``, the number of distinct keys expected, sizes it for that
    many instead: less memory when keys repeat a lot, but a fuller table, whose build takes
    longer, and a hint below the true number costs a failed build before one at full size.
    """
    space_usage = _sizing.check_space_usage(space_usage)
    prepared = _arrays.prepare(keys, _core.Role.KEYS)
    count = prepared.size
    if count == 0:
        return (
            prepared.export(prepared.empty()),
            prepared.export(prepared.empty((0,), prepared.dtype)),
        )
    sizes = [count]
    if size_hint is not None:
        hint = int(size_hint)
        if hint < 1:
            raise ValueError(f"orza_hash: size_hint must be at least 1, not {size_hint!r}")
        if hint < count:
            sizes.insert(0, hint)
    for entries in sizes:
        table = _core.Table(
            _core.Kind.COMPACTING, _sizing.entry_count_for(entries, space_usage), space_usage
        )
        if table.insert(prepared.words, None):
            break
    else:
        raise BuildError(
            f"orza_hash: the compacting table of {count:,} keys could not be built within its 9 "
            f"attempts at space usage {space_usage:g}: a larger space_usage helps"
        )
    codes = prepared.result(table.retrieve(prepared.words))
    uniques = prepared.result(table.keys(), shape=(table.key_count(),))
    if sort:
        codes, uniques = _sorted(codes, uniques, prepared.xp)
    if uniques.dtype != prepared.dtype:
        uniques = uniques.astype(prepared.dtype)
    return prepared.export(codes), prepared.export(uniques)


def _sorted(codes, uniques, xp):
    """Relabels so that uniques ascend."""
    order = xp.argsort(uniques)
    rank = xp.empty(uniques.size, dtype=np.uint32)
    rank[order] = xp.arange(uniques.size, dtype=np.uint32)
    return xp.take(rank, codes), uniques[order]
