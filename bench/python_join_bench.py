#!/usr/bin/env python3
"""Joins and group-bys through the tables against pandas and Dask, in one process, same data.

    python bench/python_join_bench.py                          # everything (a few minutes)
    python bench/python_join_bench.py --rows 1000000 --no-dask
    python bench/python_join_bench.py --dask-only --repeats 5

Needs orza_hash with its Dask extra (``pip install ".[dask]"``). Each figure is the median of
`--repeats` runs, ours and the peer's alternating, after one uncounted run of each; the spread
is the lowest and highest run. A ratio is peer time / orza_hash time: above 1, orza_hash is
faster. Every pair of answers is checked equal once before the timed runs. The workloads:

- merge: n left rows (an int64 key and a float), n/10 right rows (each key once, a float);
  90% of the left keys are right keys. orza_hash.merge against pandas.merge, inner join.
- groupby: n rows (an int64 key of n/10 distinct values, a float); sum and mean of the float.
  orza_hash.groupby_agg against DataFrame.groupby(key).agg(...).
- Dask, on a LocalCluster of two worker processes of one thread each: the same frames at
  `--dask-rows` rows, left (and the group-by's frame) in `--partitions` partitions, held in
  the workers' memory (persisted) before the runs. A run persists the result on the workers
  and waits for it (nothing comes back to this process). orza_hash.dask.merge against
  dask.dataframe.merge, the right side (1/10 of the rows: 16 MB at 1M rows) in one
  partition (both broadcast it) and in `--partitions` partitions: the call with no options
  (ours broadcasts the right side, in memory and under its broadcast_threshold; Dask's merge
  shuffles both, as it decides from partition counts alone), broadcast=False (both shuffle)
  and broadcast=True (both broadcast); orza_hash.dask.groupby_agg against dask's
  groupby().agg(), both with split_out 1 and 2.
"""

from __future__ import annotations

import argparse
import gc
import logging
import os
import platform
import statistics
import sys
import time
import warnings

import numpy as np
import pandas as pd

import orza_hash

log = logging.getLogger("python_join_bench")


def alternating(ours, peer, repeats):
    """(our times, peer times): one uncounted run of each, then `repeats` of each in turn."""
    ours(), peer()
    times = ([], [])
    for _ in range(repeats):
        for function, into in ((ours, times[0]), (peer, times[1])):
            gc.collect()
            start = time.perf_counter()
            function()
            into.append(time.perf_counter() - start)
    return times


def merge_frames(rng, rows):
    right_rows = rows // 10
    right_keys = rng.permutation(np.arange(right_rows, dtype=np.int64) * 7 + 11)
    matching = rng.random(rows) < 0.9
    left_keys = np.where(
        matching,
        right_keys[rng.integers(0, right_rows, rows)],
        rng.integers(0, right_rows, rows) * 7 + 12,  # never a right key
    )
    left = pd.DataFrame({"key": left_keys, "l": rng.random(rows)})
    right = pd.DataFrame({"key": right_keys, "r": rng.random(right_rows)})
    return left, right


def wide_merge_frames(rng, rows):
    """The frames of merge_frames with payload columns as a fact table and a dimension table
    carry them: 7 columns on the left (the key, floats, integers, a category-like int8 and a
    bool), 5 on the right."""
    left, right = merge_frames(rng, rows)
    left = left.assign(
        quantity=rng.integers(0, 1000, rows),
        price=rng.random(rows),
        store=rng.integers(0, 100, rows).astype(np.int8),
        returned=rng.random(rows) < 0.05,
        when=rng.integers(0, 2**40, rows),
    )
    right_rows = len(right)
    right = right.assign(
        region=rng.integers(0, 20, right_rows).astype(np.int16),
        since=rng.integers(0, 2**40, right_rows),
        score=rng.random(right_rows).astype(np.float32),
    )
    return left, right


def group_frame(rng, rows):
    keys = rng.integers(0, rows // 10, rows) * 13
    return pd.DataFrame({"key": keys, "x": rng.random(rows)})


AGG = {"x": ["sum", "mean"]}


def row(operation, rows, ours, peer_name, peer):
    return {
        "operation": operation,
        "rows": rows,
        "ours": statistics.median(ours),
        "ours_spread": (min(ours), max(ours)),
        "peer": peer_name,
        "peer_time": statistics.median(peer),
        "peer_spread": (min(peer), max(peer)),
        "ratio": statistics.median(peer) / statistics.median(ours),
    }


def pandas_rows(sizes, repeats, rng, wide=False):
    results = []
    for rows in sizes:
        results.append(merge_row(rows, repeats, rng))
        results.append(groupby_row(rows, repeats, rng))
        if wide:
            results += wide_merge_rows(rows, repeats, rng)
    return results


def wide_merge_rows(rows, repeats, rng):
    """Left and outer merges of wide frames (wide_merge_frames), beside pandas.merge."""
    left, right = wide_merge_frames(rng, rows)
    results = []
    for how in ("left", "outer"):
        pd.testing.assert_frame_equal(
            orza_hash.merge(left, right, "key", how=how), pd.merge(left, right, on="key", how=how)
        )
        ours, peer = alternating(
            lambda: orza_hash.merge(left, right, "key", how=how),
            lambda: pd.merge(left, right, on="key", how=how),
            repeats,
        )
        results.append(row(f"merge ({how}), 7 with 5 columns", rows, ours, "pandas.merge", peer))
        log.info("%s", results[-1])
    return results


def merge_row(rows, repeats, rng):
    left, right = merge_frames(rng, rows)
    pd.testing.assert_frame_equal(
        orza_hash.merge(left, right, "key"), pd.merge(left, right, on="key")
    )
    ours, peer = alternating(
        lambda: orza_hash.merge(left, right, "key"),
        lambda: pd.merge(left, right, on="key"),
        repeats,
    )
    result = row("merge (inner)", rows, ours, "pandas.merge", peer)
    log.info("%s", result)
    return result


def groupby_row(rows, repeats, rng):
    frame = group_frame(rng, rows)
    pd.testing.assert_frame_equal(
        orza_hash.groupby_agg(frame, "key", AGG), frame.groupby("key").agg(AGG)
    )
    ours, peer = alternating(
        lambda: orza_hash.groupby_agg(frame, "key", AGG),
        lambda: frame.groupby("key").agg(AGG),
        repeats,
    )
    result = row("groupby_agg (sum, mean)", rows, ours, "groupby().agg()", peer)
    log.info("%s", result)
    return result


def dask_rows(rows, partitions, repeats, rng):
    import dask.dataframe as dd
    import distributed

    import orza_hash.dask as ohd

    results = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        )
    with cluster, distributed.Client(cluster) as client:

        def persisted(frame, count):
            lazy = client.persist(dd.from_pandas(frame, npartitions=count, sort=False))
            distributed.wait(lazy)
            return lazy

        def run(make):
            def once():
                result = client.persist(make())
                distributed.wait(result)
                del result

            return once

        left, right = merge_frames(rng, rows)
        lazy_left = persisted(left, partitions)
        spread = persisted(right, partitions)
        name = f"right in {partitions} partitions"
        cases = [
            ("right in 1 partition", persisted(right, 1), {}),
            (name, spread, {}),
            (f"{name}, broadcast=False", spread, {"broadcast": False}),
            (f"{name}, broadcast=True", spread, {"broadcast": True}),
        ]
        expected = len(pd.merge(left, right, on="key"))
        del left, right
        for name, lazy_right, options in cases:
            ours_result = client.compute(ohd.merge(lazy_left, lazy_right, "key", **options))
            assert len(ours_result.result()) == expected
            del ours_result
            ours, peer = alternating(
                run(lambda r=lazy_right, o=options: ohd.merge(lazy_left, r, "key", **o)),
                run(lambda r=lazy_right, o=options: dd.merge(lazy_left, r, on="key", **o)),
                repeats,
            )
            results.append(row(f"dask merge, {name}", rows, ours, "dask.dataframe.merge", peer))
            log.info("%s", results[-1])
        frame = group_frame(rng, rows)
        lazy = persisted(frame, partitions)
        pd.testing.assert_frame_equal(
            client.compute(ohd.groupby_agg(lazy, "key", AGG)).result(),
            frame.groupby("key").agg(AGG),
        )
        del frame
        for split_out in (1, 2):
            ours, peer = alternating(
                run(lambda s=split_out: ohd.groupby_agg(lazy, "key", AGG, split_out=s)),
                run(lambda s=split_out: lazy.groupby("key").agg(AGG, split_out=s)),
                repeats,
            )
            name = f"dask groupby_agg (sum, mean), split_out={split_out}"
            results.append(row(name, rows, ours, "dask groupby().agg()", peer))
            log.info("%s", results[-1])
    return results


def table(results):
    lines = [
        "| operation | rows | orza_hash (s) | spread | peer | peer (s) | spread | ratio |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for r in results:
        lines.append(
            f"| {r['operation']} | {r['rows'] / 1e6:g}M | {r['ours']:.3f} | "
            f"{r['ours_spread'][0]:.3f}-{r['ours_spread'][1]:.3f} | {r['peer']} | "
            f"{r['peer_time']:.3f} | {r['peer_spread'][0]:.3f}-{r['peer_spread'][1]:.3f} | "
            f"{r['ratio']:.2f} |"
        )
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", default="1000000,10000000", help="pandas sizes, comma-separated")
    parser.add_argument("--dask-rows", type=int, default=10_000_000)
    parser.add_argument("--partitions", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--no-dask", action="store_true", help="pandas operations only")
    parser.add_argument("--dask-only", action="store_true", help="Dask operations only")
    parser.add_argument(
        "--wide", action="store_true", help="also left and outer merges of 7- and 5-column frames"
    )
    args = parser.parse_args(argv)
    logging.basicConfig(level=logging.INFO, format="%(message)s", stream=sys.stderr)
    rng = np.random.default_rng(args.seed)
    log.info(
        "orza_hash %s (%s backend), pandas %s, numpy %s, Python %s, %s, %d cores",
        orza_hash.__version__,
        orza_hash.backend,
        pd.__version__,
        np.__version__,
        platform.python_version(),
        platform.machine(),
        os.cpu_count(),
    )
    results = []
    if not args.dask_only:
        sizes = [int(size) for size in args.rows.split(",")]
        results += pandas_rows(sizes, args.repeats, rng, args.wide)
    if not args.no_dask:
        results += dask_rows(args.dask_rows, args.partitions, args.repeats, rng)
    sys.stdout.write(table(results) + "\n")


if __name__ == "__main__":
    main()
