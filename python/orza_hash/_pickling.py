"""Tables pickle as the pairs they were built from and are built again when unpickled, so that
a table travels between processes (to the workers of a cluster, say) as plain arrays."""


def copy_pairs(keys, values):
    """Copies of prepared keys and values (values None: positions) as arrays of the caller's
    namespace, for pickling: keys in the dtype of their domain (uint32, int64 or uint64),
    values 32-bit; None for an empty build."""
    from ._key_domains import KEY_DTYPE

    if keys.size == 0:
        return None
    xp = keys.xp
    copied_keys = xp.array(keys.flat, dtype=KEY_DTYPE[keys.domain])
    copied_values = None if values is None else xp.array(values.flat, dtype=xp.uint32)
    return copied_keys, copied_values


def reduce(table, pairs):
    """`__reduce__` of a table: rebuild(kind, space_usage, keys, values)."""
    keys, values = pairs if pairs is not None else (None, None)
    return rebuild, (type(table), table.space_usage, keys, values)


def rebuild(kind, space_usage, keys, values):
    return kind(keys, values, space_usage=space_usage)


def repeat(keys, count):
    """Each key as many times as its count, in the keys' namespace."""
    import numpy as np

    if isinstance(keys, np.ndarray):
        return np.repeat(keys, count)
    import cupy  # a device table: its keys are CuPy (or PyTorch, through DLPack) arrays

    return cupy.repeat(cupy.asarray(keys), cupy.asnumpy(cupy.asarray(count)).tolist())
