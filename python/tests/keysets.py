"""Keys for the tests, drawn from a generator the test passes in."""

import numpy as np

MAX_KEY = 0xFFFFFFFE  # 0xFFFFFFFF is reserved


def distinct_keys(rng, count, high=MAX_KEY):
    """`count` distinct uint32 keys below `high`, in random order."""
    keys = np.unique(rng.integers(0, high, size=count + count // 4 + 16, dtype=np.uint64))
    while keys.size < count:
        more = rng.integers(0, high, size=count, dtype=np.uint64)
        keys = np.unique(np.concatenate([keys, more]))
    keys = keys.astype(np.uint32)
    rng.shuffle(keys)
    return keys[:count]


def repeated_keys(rng, count, distinct):
    """`count` keys drawn from `distinct` distinct ones, each of which appears at least once."""
    pool = distinct_keys(rng, distinct)
    keys = np.concatenate([pool, pool[rng.integers(0, distinct, size=count - distinct)]])
    rng.shuffle(keys)
    return keys
