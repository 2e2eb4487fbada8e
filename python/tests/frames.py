"""Frames for the merge and group-by tests: key columns of the shapes that break joins."""

import numpy as np
import pandas as pd

# Key patterns: (name, function of (rng, rows) -> int64 keys).
KEY_PATTERNS = {
    "spread": lambda rng, rows: rng.integers(0, max(rows // 3, 1), rows) * 7919,
    "all equal": lambda rng, rows: np.full(rows, 42, dtype=np.int64),
    # One hot key holds about half the rows; the rest are nearly distinct.
    "skewed": lambda rng, rows: np.where(
        rng.random(rows) < 0.5, 5, rng.integers(0, rows * 4 + 1, rows)
    ),
    "edge keys": lambda rng, rows: rng.choice(
        np.array([0, 1, 4294967293, 4294967294, 4294967295]), rows
    ),
    "negative and wide": lambda rng, rows: rng.integers(-(2**40), -(2**40) + 2 * rows, rows),
}


def frame(rng, keys, dtype, *, payload="x", na_fraction=0.0):
    """A frame of the keys in `dtype` and a few payload columns of the kinds a merge fills
    with missing values differently (floats, integers, booleans, strings)."""
    rows = keys.size
    key = pd.array(keys, dtype=dtype)
    if na_fraction:
        key[rng.random(rows) < na_fraction] = pd.NA
    return pd.DataFrame(
        {
            f"{payload}_int": np.arange(rows, dtype=np.int64),
            "key": key,
            f"{payload}_float": rng.random(rows),
            "flag": rng.random(rows) < 0.5,
            f"{payload}_str": pd.Series(rng.integers(0, 5, rows)).map(str).to_numpy(),
        }
    )
