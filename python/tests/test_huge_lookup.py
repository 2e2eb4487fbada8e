"""One lookup call of 2**31 + 5 queries: the module splits it into pieces of 2**31 for the
library's 32-bit counts, and every answer must come from the right piece.

It holds the queries and the results, 4 bytes each (about 17.2 GB in all, and a 256 MB mask at a
time while checking), so it runs only in its own serial CTest entry (ORZA_TEST_HUGE_LOOKUP=1,
python_huge_lookup) and only where that much memory is free; elsewhere it is skipped with the
reason."""

import os

import numpy as np
import pytest

from orza_hash import _core

COUNT = 2**31 + 5
NEEDED_BYTES = 2 * 4 * COUNT + (1 << 30)  # queries, results and room for the checks


def _available_bytes():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def _skip_reason():
    if os.environ.get("ORZA_TEST_HUGE_LOOKUP") != "1":
        return "runs in its own serial CTest entry (python_huge_lookup, ORZA_TEST_HUGE_LOOKUP=1)"
    available = _available_bytes()
    if available < NEEDED_BYTES:
        return f"needs {NEEDED_BYTES / 2**30:.1f} GiB of free memory, {available / 2**30:.1f} free"
    return None


@pytest.mark.skipif(_skip_reason() is not None, reason=_skip_reason() or "")
def test_one_lookup_of_2_to_the_31_plus_5_queries_answers_every_query():
    # Keys at both ends of the queries and on both sides of the pieces' boundary, 2**31.
    keys = np.array(
        [0, 1, 7, 2**31 - 3, 2**31 - 1, 2**31, 2**31 + 2, 2**31 + 4, 2**32 - 2], dtype=np.uint32
    )
    values = (np.arange(keys.size, dtype=np.uint32) * 1000 + 11).astype(np.uint32)
    table = _core.Table(_core.Kind.BASIC, keys.size, 1.25)
    key_words, _ = _core.stage(keys, _core.Role.KEYS)
    value_words, _ = _core.stage(values, _core.Role.VALUES)
    assert table.insert(key_words, value_words)
    queries = _core.positions(COUNT)  # query i is the key i
    results = _core.to_numpy(table.retrieve(queries))
    del queries
    assert results.shape == (COUNT,)
    present = keys[keys < COUNT].astype(np.int64)
    np.testing.assert_array_equal(results[present], values[keys < COUNT])
    # Every other answer is a miss: count the hits piece by piece.
    hits = 0
    step = 1 << 28
    for start in range(0, COUNT, step):
        hits += int(np.count_nonzero(results[start : start + step] != _core.NOT_FOUND))
    assert hits == present.size
