#!/usr/bin/env python3
"""merge and group-by through the tables beside pandas, polars, DuckDB, pyarrow and Dask.

    python bench/python_join_bench.py --no-dask                     # every in-process cell (long)
    python bench/python_join_bench.py --no-dask --rows 1000000 --keys int64,str --how inner
    python bench/python_join_bench.py --dask-only --repeats 5

Needs orza_hash and pandas; polars, DuckDB and pyarrow are timed when installed
(``pip install -r python/requirements-bench.txt``) and left out with a note otherwise; the
Dask rows need orza_hash's Dask extra. The process is held to ``--cores`` cores (default 2)
before anything starts a thread, and every peer is given as many threads:
``POLARS_MAX_THREADS``, DuckDB's ``SET threads``, ``pyarrow.set_cpu_count``; orza_hash's
workers follow the process's affinity.

Each cell (workload, kind of key, rows) checks every side's answer first: ours must equal
pandas' (``assert_frame_equal``); a peer's, which comes in its own row order, must have
pandas' row count and, column for column in any order, its nulls and the total of its values
(string lengths for strings). A side with another answer is left out of the cell with a note.
Then one uncounted run of each side and ``--repeats`` rounds of ours followed by each peer; a
figure is a side's median, with its fastest and slowest run; a ratio is a peer's median over
ours (above 1: ours is faster), and the last columns name the fastest peer and the ratio to it.
The Markdown table goes to standard output, progress to standard error.

Frames (``--keys``: int64, id63, int8, str, int32x2; see bench/key_kinds.py): a merge's left
frame has the rows given and its right frame a tenth of them (each key once; int8: 90 keys of
100); 90% of the left rows find a right key. ``merge``: a key and a float64 a side;
``wide``: 7 columns on the left (the key, two float64, int64 twice, int8, bool) and 5 on the
right (the key, float64, float32, int16, int64). ``groupby``: the rows given over a tenth as
many keys (int8: 100), a float64 ``x`` and an int64 ``y``; aggregations (``--aggs``) 1: x sum;
2: x sum, mean; 3: x sum, mean, y max; 6: x sum, mean, min, max, count, y sum.

Each side's call (inputs converted before the timing: pandas frames for ours and pandas, with
pandas 3's ``str`` for strings; pyarrow Tables from them; polars frames from those; the
pyarrow Tables registered in DuckDB; DuckDB's results fetched as pyarrow Tables):

- merge: ours ``orza_hash.merge(left, right, on=keys, how=how)``; pandas ``pandas.merge(left,
  right, on=keys, how=how)``; polars ``left.join(right, on=keys, how=how, coalesce=True)``
  (``how="full"`` for outer); DuckDB ``SELECT * FROM l [LEFT|FULL OUTER] JOIN r USING
  (keys)``; pyarrow ``left.join(right, keys, join_type="inner"|"left outer"|"full outer")``.
  pandas and ours give inner and left joins in the left rows' order and outer joins in key
  order; the peers give theirs in no set order (their defaults), which they are not asked to
  sort.
- group-by: ours ``orza_hash.groupby_agg(frame, keys, agg)``; pandas
  ``frame.groupby(keys).agg(agg)`` (agg: a dict of column -> list of names); polars
  ``frame.group_by(keys).agg(pl.col(c).sum(), ...)``; DuckDB ``SELECT keys, sum(x), avg(x),
  ... FROM g GROUP BY keys``; pyarrow ``table.group_by(keys).aggregate([(c, "sum"), ...])``.
  pandas and ours give the groups in key order; the peers in no set order (their defaults).

The Dask rows (beside Dask only, on a LocalCluster of two worker processes of one thread
each): the int64 two-column frames at ``--dask-rows`` rows, left (and the group-by's frame) in
``--partitions`` partitions, held in the workers' memory (persisted) before the runs. A run
persists the result on the workers and waits for it (nothing comes back to this process).
orza_hash.dask.merge against dask.dataframe.merge, the right side (1/10 of the rows) in one
partition (both broadcast it) and in ``--partitions`` partitions: the call with no options
(ours broadcasts the right side, in memory and under its broadcast_threshold; Dask's merge
shuffles both, as it decides from partition counts alone), broadcast=False (both shuffle) and
broadcast=True (both broadcast); orza_hash.dask.groupby_agg against Dask's groupby().agg(),
with split_out 1 and 2 (sum and mean).

Run it alone on the machine (in this repository: under ``flock -x /work/.cpu.lock``).
"""

from __future__ import annotations

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pinning  # noqa: E402 (first: the affinity and thread counts before any thread starts)

if __name__ == "__main__":
    CORES = pinning.pin(pinning.cores_from_argv(sys.argv))

import argparse  # noqa: E402
import gc  # noqa: E402
import logging  # noqa: E402
import platform  # noqa: E402
import statistics  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import key_kinds  # noqa: E402
import orza_hash  # noqa: E402
import peers as peer_libraries  # noqa: E402
import rounds  # noqa: E402

log = logging.getLogger("python_join_bench")

DEFAULT_ROWS = "100000,1000000,10000000"
JOIN_KINDS = ("int64", "id63", "int8", "str", "int32x2")
WORKLOADS = ("merge", "wide", "groupby")
AGGREGATIONS = {
    "1": [("x", "sum")],
    "2": [("x", "sum"), ("x", "mean")],
    "3": [("x", "sum"), ("x", "mean"), ("y", "max")],
    "6": [("x", "sum"), ("x", "mean"), ("x", "min"), ("x", "max"), ("x", "count"), ("y", "sum")],
}
POLARS_HOW = {"inner": "inner", "left": "left", "outer": "full"}
SQL_JOIN = {"inner": "JOIN", "left": "LEFT JOIN", "outer": "FULL OUTER JOIN"}
ARROW_HOW = {"inner": "inner", "left": "left outer", "outer": "full outer"}
SQL_AGGREGATE = {"sum": "sum", "mean": "avg", "min": "min", "max": "max", "count": "count"}


def kind_label(kind):
    return {"str": "str, 8-24 chars", "int32x2": "two int32 columns", "id63": "id63 (63-bit)"}.get(
        kind, kind
    )


def _frame(keys, payload):
    columns = {name: key_kinds.for_pandas(array) for name, array in keys.items()}
    return pd.DataFrame({**columns, **payload})


def merge_frames(kind, rng, rows, wide=False):
    """(left, right) pandas frames of `kind`'s keys (see the module's docstring)."""
    if kind == "int8":
        pool = key_kinds.distinct(kind, rng, key_kinds.SMALL_DOMAIN)
        right_rows = key_kinds.SMALL_DOMAIN * 9 // 10
    else:
        right_rows = max(1, rows // 10)
        pool = key_kinds.distinct(kind, rng, 2 * right_rows)
    others = len(next(iter(pool.values()))) - right_rows
    matching = rng.random(rows) < 0.9
    left_rows = np.where(
        matching, rng.integers(0, right_rows, rows), right_rows + rng.integers(0, others, rows)
    )
    left_keys = key_kinds.take(pool, left_rows)
    right_keys = key_kinds.take(pool, np.arange(right_rows))
    left_payload = {"l": rng.random(rows)}
    right_payload = {"r": rng.random(right_rows)}
    if wide:
        left_payload.update(
            quantity=rng.integers(0, 1000, rows),
            price=rng.random(rows),
            store=rng.integers(0, 100, rows).astype(np.int8),
            returned=rng.random(rows) < 0.05,
            when=rng.integers(0, 2**40, rows),
        )
        right_payload.update(
            region=rng.integers(0, 20, right_rows).astype(np.int16),
            since=rng.integers(0, 2**40, right_rows),
            score=rng.random(right_rows).astype(np.float32),
        )
    return _frame(left_keys, left_payload), _frame(right_keys, right_payload)


def group_frame(kind, rng, rows):
    distinct = key_kinds.SMALL_DOMAIN if kind == "int8" else max(1, rows // 10)
    keys = key_kinds.repeated(key_kinds.distinct(kind, rng, distinct), rows, rng)
    return _frame(keys, {"x": rng.random(rows), "y": rng.integers(0, 1000, rows)})


class PeerCheck:
    """Checks ours against pandas' answer exactly, and a peer's by its checksum."""

    def __init__(self, expected):
        self.expected = expected
        self._checksum = None

    def __call__(self, side, answer):
        if side == rounds.OURS:
            pd.testing.assert_frame_equal(answer, self.expected)
            return None
        if side == "pandas":
            return None  # the answer it is checked against
        if self._checksum is None:
            self._checksum = peer_libraries.checksum(peer_libraries.as_arrow_table(self.expected))
        if side == "polars":
            answer = answer.to_arrow()
        found = peer_libraries.same_checksum(self._checksum, peer_libraries.checksum(answer))
        return None if found is None else f"differs from pandas: {found}"

    def release(self):
        self.expected = self._checksum = None


class Inputs:
    """One cell's frames as each timed library holds them (pyarrow Tables, polars frames,
    DuckDB views), made before the timing."""

    def __init__(self, peers, frames):
        self.arrow = {}
        self.polars = {}
        if not {"pyarrow", "polars", "duckdb"} & set(peers.timed):
            return
        import pyarrow as pa

        for name, frame in frames.items():
            self.arrow[name] = pa.Table.from_pandas(frame, preserve_index=False)
            if "duckdb" in peers:
                peers.register(name, self.arrow[name])
        if "polars" in peers:
            import polars as pl

            self.polars = {name: pl.from_arrow(table) for name, table in self.arrow.items()}


def bench_merge(args, peers, rng, kind, rows, how, wide):
    left, right = merge_frames(kind, rng, rows, wide)
    on = key_kinds.names(kind)
    inputs = Inputs(peers, {"l": left, "r": right})
    sides = {rounds.OURS: lambda: orza_hash.merge(left, right, on=on, how=how)}
    if "pandas" in peers:
        sides["pandas"] = lambda: pd.merge(left, right, on=on, how=how)
    if "polars" in peers:
        pl_left, pl_right = inputs.polars["l"], inputs.polars["r"]
        sides["polars"] = lambda: pl_left.join(pl_right, on=on, how=POLARS_HOW[how], coalesce=True)
    if "duckdb" in peers:
        query = f"SELECT * FROM l {SQL_JOIN[how]} r USING ({', '.join(on)})"
        sides["duckdb"] = lambda: peers.sql(query)
    if "pyarrow" in peers:
        arrow_left, arrow_right = inputs.arrow["l"], inputs.arrow["r"]
        sides["pyarrow"] = lambda: arrow_left.join(arrow_right, on, join_type=ARROW_HOW[how])
    shape = "7 with 5 columns" if wide else f"{left.shape[1]} with {right.shape[1]} columns"
    cell = rounds.Cell(f"merge {how}, {shape}", kind_label(kind), rows)
    check = PeerCheck(pd.merge(left, right, on=on, how=how))
    return rounds.run_cell(cell, sides, check, args.repeats)


def bench_groupby(args, peers, rng, kind, rows, aggregations):
    frame = group_frame(kind, rng, rows)
    keys = key_kinds.names(kind)
    by = keys[0] if len(keys) == 1 else keys
    pairs = AGGREGATIONS[aggregations]
    agg = {}
    for column, how in pairs:
        agg.setdefault(column, []).append(how)
    inputs = Inputs(peers, {"g": frame})
    sides = {rounds.OURS: lambda: orza_hash.groupby_agg(frame, by, agg)}
    if "pandas" in peers:
        sides["pandas"] = lambda: frame.groupby(by).agg(agg)
    if "polars" in peers:
        import polars as pl

        grouped = inputs.polars["g"]
        exprs = [getattr(pl.col(c), how)().alias(f"{c}_{how}") for c, how in pairs]
        sides["polars"] = lambda: grouped.group_by(keys).agg(exprs)
    if "duckdb" in peers:
        columns = ", ".join(f"{SQL_AGGREGATE[how]}({c}) AS {c}_{how}" for c, how in pairs)
        key_list = ", ".join(keys)
        query = f"SELECT {key_list}, {columns} FROM g GROUP BY {key_list}"
        sides["duckdb"] = lambda: peers.sql(query)
    if "pyarrow" in peers:
        table = inputs.arrow["g"]
        sides["pyarrow"] = lambda: table.group_by(keys).aggregate(pairs)
    what = ", ".join(f"{c} {how}" for c, how in pairs)
    cell = rounds.Cell(f"group-by, {len(pairs)} agg ({what})", kind_label(kind), rows)
    check = PeerCheck(frame.groupby(by).agg(agg))
    return rounds.run_cell(cell, sides, check, args.repeats)


def cells(args, peers, rng):
    for workload in args.workloads:
        for rows in args.rows:
            for kind in args.keys:
                if workload == "groupby":
                    for aggregations in args.aggs:
                        yield bench_groupby(args, peers, rng, kind, rows, aggregations)
                else:
                    for how in args.how:
                        yield bench_merge(args, peers, rng, kind, rows, how, workload == "wide")
                gc.collect()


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


AGG = {"x": ["sum", "mean"]}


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

        left, right = merge_frames("int64", rng, rows)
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
        frame = group_frame("int64", rng, rows)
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


def _list(text, allowed, option):
    chosen = text.split(",")
    for item in chosen:
        if item not in allowed:
            raise SystemExit(f"{option}: {item!r} is not one of {', '.join(allowed)}")
    return chosen


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", default=DEFAULT_ROWS, help=f"row counts ({DEFAULT_ROWS})")
    parser.add_argument(
        "--keys", default=",".join(JOIN_KINDS), help=f"kinds of key ({','.join(JOIN_KINDS)})"
    )
    parser.add_argument(
        "--workloads", default=",".join(WORKLOADS), help=f"any of {', '.join(WORKLOADS)} (all)"
    )
    parser.add_argument("--how", default="inner,left,outer", help="merges (inner,left,outer)")
    parser.add_argument("--aggs", default="1,2,3,6", help="group-by aggregation sets (1,2,3,6)")
    parser.add_argument(
        "--peers", default=",".join(peer_libraries.NAMES), help="peers to time (all four)"
    )
    parser.add_argument("--cores", type=int, default=2, help="cores and peer threads (2)")
    parser.add_argument("--dask-rows", type=int, default=10_000_000)
    parser.add_argument("--partitions", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=5, help="rounds of every side (5)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--no-dask", action="store_true", help="no Dask rows")
    parser.add_argument("--dask-only", action="store_true", help="the Dask rows only")
    parser.add_argument(
        "--wide", action="store_true", help="kept for older commands (wide is a workload now)"
    )
    args = parser.parse_args(argv)
    if args.repeats < 1:
        parser.error("--repeats must be at least 1")
    args.rows = [int(size) for size in args.rows.split(",")]
    args.keys = _list(args.keys, JOIN_KINDS, "--keys")
    args.workloads = _list(args.workloads, WORKLOADS, "--workloads")
    args.how = _list(args.how, tuple(POLARS_HOW), "--how")
    args.aggs = _list(args.aggs, tuple(AGGREGATIONS), "--aggs")
    return args


def main(argv=None):
    args = parse(argv)
    logging.basicConfig(level=logging.INFO, format="%(message)s", stream=sys.stderr)
    rng = np.random.default_rng(args.seed)
    status = 0
    if not args.dask_only:
        peers = peer_libraries.Peers(args.peers.split(","), args.cores)
        header = (
            f"orza_hash {orza_hash.__version__} ({orza_hash.backend} backend), "
            f"{peers.versions()}, numpy {np.__version__}, Python {platform.python_version()}, "
            f"{platform.machine()}; {args.cores} cores ({sorted(os.sched_getaffinity(0))}) of "
            f"{os.cpu_count()}, every peer given {args.cores} threads."
        )
        log.info("%s", header)
        gc.freeze()  # the libraries' objects: out of the collection before every run
        done = list(cells(args, peers, rng))
        notes = "".join(f"\n\n{note}" for note in peers.notes)
        sys.stdout.write(rounds.markdown(done, peers.timed, args.repeats, header + notes) + "\n")
        status = 1 if any(rounds.OURS not in cell.times for cell in done) else 0
    if not args.no_dask:
        results = dask_rows(args.dask_rows, args.partitions, args.repeats, rng)
        sys.stdout.write("\n" + table(results) + "\n")
    return status


if __name__ == "__main__":
    sys.exit(main())
