"""Gathers of large columns on several threads (NumPy's take releases the GIL): a join's
output columns are random reads from its inputs, bound by memory latency, which the cores
hide together better than one core does."""

import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np

_CHUNK = 1 << 20  # rows below which one thread gathers
_THREADS = max(1, min(8, os.cpu_count() or 1))
_pool = None


def _executor():
    global _pool
    if _pool is None:
        _pool = ThreadPoolExecutor(_THREADS, thread_name_prefix="orza_hash_gather")
    return _pool


def in_chunks(count, work):
    """Calls ``work(start, stop)`` over 0 .. count in chunks, on the threads when large."""
    if count < 2 * _CHUNK or _THREADS == 1:
        work(0, count)
        return
    bounds = np.linspace(0, count, _THREADS + 1, dtype=np.int64)
    jobs = [_executor().submit(work, a, b) for a, b in zip(bounds[:-1], bounds[1:])]
    for job in jobs:
        job.result()


def take(array, rows):
    """``array[rows]`` for a one-dimensional NumPy array and in-range int64 rows, allocated
    once and filled in chunks on the threads."""
    if rows.size < 2 * _CHUNK or _THREADS == 1 or array.dtype.hasobject:
        return np.take(array, rows)
    out = np.empty(rows.size, dtype=array.dtype)
    # mode="clip": an unbuffered take (rows are known to be in range).
    in_chunks(rows.size, lambda a, b: np.take(array, rows[a:b], None, out[a:b], "clip"))
    return out
