#!/usr/bin/env python3
"""orza_hash against what NumPy and pandas users run today, in one process, on the same data.

    python bench/python_bench.py                      # 1M and 16M keys, 5 runs each
    python bench/python_bench.py --keys 1000000 --repeats 3

Needs orza_hash (``pip install .``) and pandas. Each figure is the median of the runs, after
one run that is not counted; a ratio is peer time / orza_hash time, so above 1 means orza_hash
is faster. The workloads:

- factorize: n uint32 keys drawn from n/4 distinct ones; orza_hash.factorize against
  pandas.factorize and numpy.unique(return_inverse=True).
- lookup: a table of n distinct keys (each mapped to its position), n queries of which half are
  present; HashTable.lookup against pandas.Index.get_indexer on an Index whose hash table is
  already built (so neither side pays for a build) and a dict comprehension with dict.get.
  HashTable.lookup runs twice: as it answers by default (uint32, 0xFFFFFFFF where absent) and
  with fill_value=-1, which gives exactly what get_indexer gives (int64, -1 where absent).
- build: HashTable(keys) against building that Index's hash table and a dict.
- group-by: n keys drawn from n/10 distinct ones; the rows of each key (MultiTable(keys) with
  its keys, runs and grouped rows) against pandas' groupby(...).indices and a stable argsort
  with numpy.unique.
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


def timed(function, repeats):
    """Median seconds of `repeats` runs after one uncounted run, and the last result."""
    result = function()
    times = []
    for _ in range(repeats):
        del result
        gc.collect()
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def distinct_keys(rng, count):
    keys = np.unique(
        rng.integers(0, 0xFFFFFFFF, size=count + count // 8, dtype=np.uint32)
    )
    while keys.size < count:
        more = rng.integers(0, 0xFFFFFFFF, size=count // 4 + 16, dtype=np.uint32)
        keys = np.unique(np.concatenate([keys, more]))
    rng.shuffle(keys)
    return keys[:count]


def repeated_keys(rng, count, distinct):
    pool = distinct_keys(rng, distinct)
    keys = np.concatenate(
        [pool, pool[rng.integers(0, distinct, size=count - distinct)]]
    )
    rng.shuffle(keys)
    return keys


class Report:
    def __init__(self):
        self.rows = []

    def add(self, operation, keys, ours, peer, peer_seconds):
        self.rows.append((operation, keys, ours, peer, peer_seconds))
        print(
            f"  {operation:<34} {keys:>5}  orza_hash {ours:8.4f} s   {peer:<34} {peer_seconds:8.4f} s"
            f"   ratio {peer_seconds / ours:6.2f}",
            file=sys.stderr,
            flush=True,
        )

    def print_markdown(self):
        print("| operation | keys | orza_hash (s) | peer | peer (s) | ratio |")
        print("|---|---|---|---|---|---|")
        for operation, keys, ours, peer, peer_seconds in self.rows:
            print(
                f"| {operation} | {keys} | {ours:.4f} | {peer} | {peer_seconds:.4f} "
                f"| {peer_seconds / ours:.2f} |"
            )


def label(count):
    return f"{count // 1_000_000}M" if count % 1_000_000 == 0 else f"{count:,}"


def bench_factorize(report, rng, count, repeats):
    keys = repeated_keys(rng, count, count // 4)
    ours, (codes, uniques) = timed(lambda: orza_hash.factorize(keys), repeats)
    assert uniques.size == count // 4 and (uniques[codes[:1000]] == keys[:1000]).all()
    name = "factorize (25% distinct)"
    seconds, _ = timed(lambda: pd.factorize(keys), repeats)
    report.add(name, label(count), ours, "pandas.factorize", seconds)
    seconds, _ = timed(lambda: np.unique(keys, return_inverse=True), repeats)
    report.add(name, label(count), ours, "numpy.unique(return_inverse=True)", seconds)
    sorted_ours, _ = timed(lambda: orza_hash.factorize(keys, sort=True), repeats)
    seconds, _ = timed(lambda: pd.factorize(keys, sort=True), repeats)
    report.add(
        "factorize(sort=True)",
        label(count),
        sorted_ours,
        "pandas.factorize(sort=True)",
        seconds,
    )


def bench_lookup(report, rng, count, repeats, dict_repeats):
    both = distinct_keys(rng, 2 * count)
    index_keys = both[:count]
    queries = np.concatenate(
        [index_keys[: count // 2], both[count : count + count - count // 2]]
    )
    rng.shuffle(queries)

    table = orza_hash.HashTable(index_keys)
    index = pd.Index(index_keys)
    expected = index.get_indexer(queries)  # also builds the Index's hash table, once
    raw, result = timed(lambda: table.lookup(queries), repeats)
    assert (
        result.astype(np.int64) == np.where(expected < 0, 0xFFFFFFFF, expected)
    ).all()
    filled, result = timed(lambda: table.lookup(queries, fill_value=-1), repeats)
    assert (result == expected).all()
    seconds, _ = timed(lambda: index.get_indexer(queries), repeats)
    report.add(
        "HashTable.lookup", label(count), raw, "pandas.Index.get_indexer", seconds
    )
    report.add(
        "HashTable.lookup(fill_value=-1)",
        label(count),
        filled,
        "pandas.Index.get_indexer",
        seconds,
    )

    ours_build, _ = timed(lambda: orza_hash.HashTable(index_keys), repeats)

    def pandas_build():
        fresh = pd.Index(index_keys)
        fresh.get_indexer(queries[:1])  # the first call builds the hash table
        return fresh

    seconds, _ = timed(pandas_build, repeats)
    report.add(
        "HashTable(keys)", label(count), ours_build, "pandas.Index hash table", seconds
    )

    if dict_repeats > 0:
        key_list, query_list = index_keys.tolist(), queries.tolist()

        def dict_build():
            return {key: position for position, key in enumerate(key_list)}

        seconds, mapping = timed(dict_build, dict_repeats)
        report.add(
            "HashTable(keys)", label(count), ours_build, "dict comprehension", seconds
        )
        seconds, _ = timed(
            lambda: [mapping.get(q, -1) for q in query_list], dict_repeats
        )
        report.add(
            "HashTable.lookup(fill_value=-1)",
            label(count),
            filled,
            "[dict.get(q, -1) for q in queries]",
            seconds,
        )


def bench_groupby(report, rng, count, repeats):
    keys = repeated_keys(rng, count, count // 10)

    def ours():
        table = orza_hash.MultiTable(keys)
        group_keys = table.keys
        first, size = table.lookup(group_keys)
        return group_keys, first, size, table.values

    seconds_ours, (group_keys, _, size, _) = timed(ours, repeats)
    assert group_keys.size == count // 10 and int(size.sum()) == count

    def argsort_grouping():
        order = np.argsort(keys, kind="stable")
        group_keys, starts, sizes = np.unique(
            keys[order], return_index=True, return_counts=True
        )
        return group_keys, starts, sizes, order

    seconds, _ = timed(argsort_grouping, repeats)
    name = "MultiTable: rows of each key (10/key)"
    report.add(
        name, label(count), seconds_ours, "stable argsort + numpy.unique", seconds
    )
    series = pd.Series(np.arange(count))
    seconds, _ = timed(lambda: series.groupby(keys).indices, repeats)
    report.add(
        name, label(count), seconds_ours, "pandas groupby(keys).indices", seconds
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--keys",
        default="1000000,16000000",
        help="comma-separated key counts (default: %(default)s)",
    )
    parser.add_argument(
        "--repeats", type=int, default=5, help="counted runs per figure"
    )
    parser.add_argument(
        "--dict-repeats",
        type=int,
        default=3,
        help="counted runs of the dict peers, which are slow (0 leaves them out)",
    )
    parser.add_argument(
        "--only",
        default="factorize,lookup,groupby",
        help="comma-separated workloads (default: %(default)s)",
    )
    parser.add_argument("--seed", type=int, default=1)
    arguments = parser.parse_args()
    counts = [int(count) for count in arguments.keys.split(",")]
    workloads = arguments.only.split(",")

    print(
        f"orza_hash {orza_hash.__version__} (backend {orza_hash.backend}), numpy "
        f"{np.__version__}, pandas {pd.__version__}, Python {platform.python_version()}, "
        f"{os.cpu_count()} CPUs, {platform.processor() or platform.machine()}; median of "
        f"{arguments.repeats} runs ({arguments.dict_repeats} for dict peers); "
        "ratio = peer time / orza_hash time (above 1: orza_hash is faster)\n"
    )
    report = Report()
    for count in counts:
        rng = np.random.default_rng(arguments.seed)
        if "factorize" in workloads:
            bench_factorize(report, rng, count, arguments.repeats)
        if "lookup" in workloads:
            bench_lookup(report, rng, count, arguments.repeats, arguments.dict_repeats)
        if "groupby" in workloads:
            bench_groupby(report, rng, count, arguments.repeats)
    report.print_markdown()


if __name__ == "__main__":
    main()
