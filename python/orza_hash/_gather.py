"""Gathers of large columns on several threads (NumPy's take releases the GIL): a join's
output columns are random reads from its inputs, bound by memory latency, which the cores
hide together better than one core does."""

from __future__ import annotations

import os
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

_CHUNK = 1 << 20  # rows below which one thread gathers


def _usable_cores():
    """The cores this process may run on (taskset, cgroup cpusets), not the machine's."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


_THREADS = max(1, min(8, _usable_cores()))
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
    jobs = []
    for a, b in zip(bounds[:-1], bounds[1:]):
        chunk = _once(work, a, b)
        try:
            jobs.append(_executor().submit(chunk))
        except RuntimeError:
            # No thread could be started (a thread or address-space limit), or the interpreter
            # is exiting (an atexit handler): the chunk runs here. A submission that queued the
            # chunk before its thread failed leaves a copy that finds it done.
            chunk()
    for job in jobs:
        job.result()


def _once(work, a, b):
    """``work(a, b)`` as a call that runs it the first time only."""
    claimed = threading.Lock()

    def chunk():
        if claimed.acquire(blocking=False):
            work(a, b)

    return chunk


def take(array, rows):
    """``array[rows]`` for a one-dimensional NumPy array and in-range int64 rows, allocated
    once and filled in chunks on the threads."""
    if rows.size < 2 * _CHUNK or _THREADS == 1 or array.dtype.hasobject:
        return np.take(array, rows)
    out = np.empty(rows.size, dtype=array.dtype)
    # mode="clip": an unbuffered take (rows are known to be in range).
    in_chunks(rows.size, lambda a, b: np.take(array, rows[a:b], None, out[a:b], "clip"))
    return out


# The bits of the missing value each float width takes (NaN), and of NaT.
_NAN_BITS = {2: 0x7E00, 4: 0x7FC00000, 8: 0x7FF8000000000000}
_NAT_BITS = 0x8000000000000000


def target_dtype(dtype: np.dtype, fill: bool) -> np.dtype | None:
    """The dtype of a column of `dtype` gathered by `take_columns` (with rows of -1 where
    `fill`), as pandas' take makes it; None for the columns it does not gather (objects,
    complex numbers, booleans with missing values, other widths)."""
    if dtype.hasobject or dtype.itemsize not in (1, 2, 4, 8) or not dtype.isnative:
        return None
    kind = dtype.kind
    if not fill:
        return dtype if kind in "iufbmM" else None
    if kind in "iu":
        return np.dtype(np.float64)
    return dtype if kind in "fmM" else None


def take_columns(rows: np.ndarray, columns: list, fill: bool) -> list:
    """``[column[rows] for column in columns]`` of NumPy columns that `target_dtype` takes
    (rows of -1 giving NaN or NaT where `fill`), each allocated once and gathered in one pass
    over the rows on the module's threads."""
    from . import _core

    rows = np.ascontiguousarray(rows, dtype=np.int64)
    outs, jobs = [], []
    for column in columns:
        target = target_dtype(column.dtype, fill)
        out = np.empty(rows.size, dtype=target)
        outs.append(out)
        source = np.ascontiguousarray(column)
        bits = 0
        if column.dtype.kind in "mM":
            source, view, bits = source.view(np.int64), out.view(np.int64), _NAT_BITS
        elif column.dtype.kind == "b":
            source, view = source.view(np.uint8), out.view(np.uint8)
        else:
            view = out
            if target.kind == "f" and source.dtype.kind == "f":
                bits = _NAN_BITS[target.itemsize]
        jobs.append((source, view, bool(fill), bits))
    if jobs:
        _core.gather_columns(rows, jobs)
    return outs


def take_all(arrays: list, rows: np.ndarray) -> list:
    """``[array[rows] for array in arrays]`` for in-range rows, gathered on the threads."""
    return take_columns(rows, arrays, False)
