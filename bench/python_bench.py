#!/usr/bin/env python3
"""orza_hash against pandas, in one process, on the same data, runs taken in turn.

    python bench/python_bench.py                          # every size, both dtypes, 7 runs
    python bench/python_bench.py --sizes 1000,1000000 --repeats 5 --dtypes uint32

Needs orza_hash and pandas (``pip install ".[pandas]"``). For each workload, size and dtype
the two sides run one after the other, ``--repeats`` times (after one uncounted run of each), so
that a change in the machine's load falls on both. A figure is the median of the runs; the ratio is
pandas' median / orza_hash's median (above 1: orza_hash is faster), and its spread the lowest
and highest ratio of the runs taken side by side. Calls on few keys are timed in loops of
``--loop-keys`` keys in all, so that each timing is long enough to read. The workloads:

- factorize: n keys drawn from n/4 distinct ones; ``orza_hash.factorize(keys)`` against
  ``pandas.factorize(keys)`` (the same codes and uniques; checked once per size).
- lookup: a table of n distinct keys (each mapped to its position) and n queries of which half
  are present; ``HashTable(index).lookup(queries, fill_value=-1)`` against
  ``pandas.Index(index).get_indexer(queries)``, both built before the timing (the Index's hash
  table too), which give the same int64 answers (checked once per size).

On request (``--workloads``): ``sorted``, factorize with ``sort=True`` on both sides; ``build``,
``HashTable(keys)`` against building a ``pandas.Index`` and its hash table; ``groupby``, n keys
from n/10 distinct ones, ``MultiTable(keys)`` with its keys, runs and grouped rows against
``Series.groupby(keys).indices``.

Run it alone on the machine (in this repository: under ``flock -x /work/.cpu.lock``); the
markdown table goes to standard output, progress to standard error.
"""

import argparse
import gc
import os
import platform
import statistics
import sys
import time

import numpy as np
import orza_hash
import pandas as pd

DEFAULT_SIZES = "1000,100000,1000000,4000000,16000000"


def distinct_keys(rng, count):
    """`count` distinct uint32 keys in random order."""
    keys = np.unique(rng.integers(0, 0xFFFFFFFF, size=count + count // 8 + 16, dtype=np.uint32))
    while keys.size < count:
        more = rng.integers(0, 0xFFFFFFFF, size=count // 4 + 16, dtype=np.uint32)
        keys = np.unique(np.concatenate([keys, more]))
    rng.shuffle(keys)
    return keys[:count]


def repeated_keys(rng, count, distinct):
    pool = distinct_keys(rng, distinct)
    keys = np.concatenate([pool, pool[rng.integers(0, distinct, size=count - distinct)]])
    rng.shuffle(keys)
    return keys


def in_turn(ours, peer, repeats, calls):
    """Seconds per call of each side, `repeats` runs of `calls` calls taken in turn."""
    ours(), peer()  # uncounted: first touches, lazily built engines
    our_times, peer_times = [], []
    for _ in range(repeats):
        for function, times in ((ours, our_times), (peer, peer_times)):
            gc.collect()
            start = time.perf_counter()
            for _ in range(calls):
                function()
            times.append((time.perf_counter() - start) / calls)
    return our_times, peer_times


class Report:
    def __init__(self):
        self.rows = []

    def add(self, workload, dtype, count, our_times, peer_times):
        ours, peer = statistics.median(our_times), statistics.median(peer_times)
        ratios = [p / o for o, p in zip(our_times, peer_times)]
        row = (workload, dtype, count, ours, peer, peer / ours, min(ratios), max(ratios))
        self.rows.append(row)
        print(
            f"  {workload:<20} {dtype:<6} {label(count):>5}  orza_hash {format_time(ours):>9}"
            f"  pandas {format_time(peer):>9}  ratio {peer / ours:5.2f}"
            f" ({min(ratios):.2f}-{max(ratios):.2f})",
            file=sys.stderr,
            flush=True,
        )

    def print_markdown(self, repeats):
        print(f"Medians of {repeats} runs taken in turn; ratio = pandas / orza_hash (spread:")
        print("lowest-highest ratio of the runs side by side).")
        print()
        print("| workload | dtype | keys | orza_hash | pandas | ratio | spread |")
        print("|---|---|---|---|---|---|---|")
        for workload, dtype, count, ours, peer, ratio, low, high in self.rows:
            print(
                f"| {workload} | {dtype} | {label(count)} | {format_time(ours)} | "
                f"{format_time(peer)} | {ratio:.2f} | {low:.2f}-{high:.2f} |"
            )


def label(count):
    if count % 1_000_000 == 0:
        return f"{count // 1_000_000}M"
    if count % 1_000 == 0:
        return f"{count // 1_000}k"
    return f"{count:,}"


def format_time(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:.1f} us"
    if seconds < 1:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds:.3f} s"


def bench_factorize(report, rng, count, dtype, repeats, calls):
    keys = repeated_keys(rng, count, max(1, count // 4)).astype(dtype)
    codes, uniques = orza_hash.factorize(keys)
    pandas_codes, pandas_uniques = pd.factorize(keys)
    assert np.array_equal(codes, pandas_codes) and np.array_equal(uniques, pandas_uniques)
    del codes, uniques, pandas_codes, pandas_uniques
    times = in_turn(lambda: orza_hash.factorize(keys), lambda: pd.factorize(keys), repeats, calls)
    report.add("factorize", np.dtype(dtype).name, count, *times)


def bench_lookup(report, rng, count, dtype, repeats, calls):
    both = distinct_keys(rng, 2 * count).astype(dtype)
    index_keys = both[:count]
    queries = np.concatenate([index_keys[: count // 2], both[count : count + (count - count // 2)]])
    rng.shuffle(queries)
    table = orza_hash.HashTable(index_keys)
    index = pd.Index(index_keys)
    expected = index.get_indexer(queries)
    assert np.array_equal(table.lookup(queries, fill_value=-1), expected)
    del expected
    times = in_turn(
        lambda: table.lookup(queries, fill_value=-1),
        lambda: index.get_indexer(queries),
        repeats,
        calls,
    )
    report.add("lookup", np.dtype(dtype).name, count, *times)


def bench_sorted(report, rng, count, dtype, repeats, calls):
    keys = repeated_keys(rng, count, max(1, count // 4)).astype(dtype)
    times = in_turn(
        lambda: orza_hash.factorize(keys, sort=True),
        lambda: pd.factorize(keys, sort=True),
        repeats,
        calls,
    )
    report.add("factorize(sort=True)", np.dtype(dtype).name, count, *times)


def bench_build(report, rng, count, dtype, repeats, calls):
    index_keys = distinct_keys(rng, count).astype(dtype)
    probe = index_keys[:1]

    def pandas_build():
        fresh = pd.Index(index_keys)
        fresh.get_indexer(probe)  # the first call builds the Index's hash table
        return fresh

    times = in_turn(lambda: orza_hash.HashTable(index_keys), pandas_build, repeats, calls)
    report.add("HashTable(keys)", np.dtype(dtype).name, count, *times)


def bench_groupby(report, rng, count, dtype, repeats, calls):
    keys = repeated_keys(rng, count, max(1, count // 10)).astype(dtype)

    def ours():
        table = orza_hash.MultiTable(keys)
        return table.keys, table.lookup(table.keys), table.values

    times = in_turn(ours, lambda: pd.Series(keys).groupby(keys).indices, repeats, calls)
    report.add("group rows (10/key)", np.dtype(dtype).name, count, *times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default=DEFAULT_SIZES, help=f"key counts ({DEFAULT_SIZES})")
    parser.add_argument("--dtypes", default="uint32,int64", help="key dtypes (uint32,int64)")
    parser.add_argument(
        "--workloads",
        default="factorize,lookup",
        help="any of factorize, lookup, sorted, build, groupby (factorize,lookup)",
    )
    parser.add_argument("--repeats", type=int, default=7, help="runs of each side (7)")
    parser.add_argument(
        "--loop-keys",
        type=int,
        default=200_000,
        help="calls on fewer keys are repeated in one timing up to this many keys (200000)",
    )
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.repeats < 1:
        parser.error("--repeats must be at least 1")
    sizes = [int(size) for size in args.sizes.split(",")]
    dtypes = [np.dtype(name) for name in args.dtypes.split(",")]
    workloads = {
        "factorize": bench_factorize,
        "lookup": bench_lookup,
        "sorted": bench_sorted,
        "build": bench_build,
        "groupby": bench_groupby,
    }
    chosen = [workloads[name] for name in args.workloads.split(",")]
    print(
        f"orza_hash {orza_hash.__version__} ({orza_hash.backend} backend), pandas "
        f"{pd.__version__}, numpy {np.__version__}, Python {platform.python_version()}, "
        f"{os.cpu_count()} CPUs",
        file=sys.stderr,
    )
    report = Report()
    rng = np.random.default_rng(args.seed)
    for run in chosen:
        for count in sizes:
            for dtype in dtypes:
                calls = max(1, args.loop_keys // count)
                run(report, rng, count, dtype, args.repeats, calls)
    report.print_markdown(args.repeats)


if __name__ == "__main__":
    main()
