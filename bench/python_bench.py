#!/usr/bin/env python3
"""orza_hash's factorize and lookups beside pandas, polars, DuckDB and pyarrow, on the same cores.

    python bench/python_bench.py                                  # everything (long)
    python bench/python_bench.py --sizes 100000 --keys int64 --workloads factorize
    python bench/python_bench.py --cores 2 --peers pandas,polars --distinct 0.01

Needs orza_hash and pandas; polars, DuckDB and pyarrow are timed when installed
(``pip install -r python/requirements-bench.txt``) and left out with a note otherwise. The
process is held to ``--cores`` cores (default 2) before anything starts a thread, and every
peer is given as many threads: ``POLARS_MAX_THREADS``, DuckDB's ``SET threads``,
``pyarrow.set_cpu_count``; orza_hash's workers follow the process's affinity.

Each cell (workload, kind of key, size) checks every side's answer first: ours equal to
pandas' (codes and uniques, or positions), each peer's equal to pandas' as its form allows
(codes in key order for peers whose codes are in key order). A side with another answer is
left out of the cell with a note. Then one uncounted run of each side and ``--repeats`` rounds
of ours followed by each peer; a figure is a side's median, with the fastest and slowest run;
a ratio is a peer's median over ours (above 1: ours is faster), and the last columns name the
fastest peer of the cell and the ratio to it. Calls on fewer than ``--loop-keys`` keys are
repeated within one timing. The Markdown table goes to standard output, progress to standard
error.

Workloads and each side's call (inputs converted before the timing: a NumPy array for ours and
pandas, pandas 3's ``str`` Series for strings; a pyarrow array; a polars Series; a pyarrow
Table with a row-position column ``i`` registered in DuckDB; DuckDB's results fetched as
pyarrow Tables):

- ``factorize`` (``sort=False``) and ``sorted`` (``sort=True``), n keys of which a fraction
  ``--distinct`` are distinct (int8: 100 values; strings: a tenth):
  ours ``orza_hash.factorize(keys, sort=...)``; pandas ``pandas.factorize(keys, sort=...)``;
  pyarrow ``pc.dictionary_encode(array)`` (codes in first appearance, as unsorted factorize),
  sorted: ``pc.unique`` sorted, then ``pc.index_in(array, value_set=uniques)``; polars
  strings unsorted: ``s.cast(pl.Categorical).to_physical()`` and the categorical's
  ``unique(maintain_order=True)`` (polars' codes are the process-wide categories', in first
  appearance), otherwise ``s.rank("dense")`` and ``s.unique().sort()`` (polars has no unsorted
  dense codes of numbers: its codes are in key order whatever ``sort`` says); DuckDB
  ``SELECT i, dense_rank() OVER (ORDER BY k) - 1 FROM t`` and ``SELECT DISTINCT k FROM t ORDER
  BY k`` (codes in key order, each with its row position, whatever ``sort`` says).
- ``lookup``: a table of n distinct keys (each mapped to its position), n queries of which half
  are present: ours ``HashTable(index).lookup(queries, fill_value=-1)`` and pandas
  ``Index(index).get_indexer(queries)``, both built before the timing; pyarrow
  ``pc.index_in(queries, value_set=index)``, polars ``queries.join(index_frame, on="k",
  how="left", maintain_order="left")`` and DuckDB ``SELECT q.i, t.pos FROM q LEFT JOIN t ON
  q.k = t.k``, which build their hash table in every call (they keep none between calls).
- ``first-call``: a fresh process per run, which loads the factorize keys (25% distinct) with
  NumPy and then times its imports and one call: ours ``import orza_hash`` and
  ``factorize``, each peer its import and the factorize call above (DuckDB with pyarrow's
  import). Integer keys only.
- ``build`` (pandas only): ``HashTable(keys)`` against a ``pandas.Index`` and its hash table;
  ``rows`` (pandas only): ``MultiTable(keys)`` with its keys, runs and grouped rows against
  ``Series.groupby(keys).indices`` (n/10 distinct keys).

Run it alone on the machine (in this repository: under ``flock -x /work/.cpu.lock``).
"""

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
import subprocess  # noqa: E402
import tempfile  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import key_kinds  # noqa: E402
import orza_hash  # noqa: E402
import peers as peer_libraries  # noqa: E402
import rounds  # noqa: E402

log = logging.getLogger("python_bench")

DEFAULT_SIZES = "100000,1000000,10000000"
INTEGER_KINDS = ("uint32", "int64", "id63", "int8")
WORKLOADS = ("factorize", "sorted", "lookup", "first-call", "build", "rows")


def _same_uniques(uniques, expected):
    return pd.Index(np.asarray(uniques)).equals(pd.Index(np.asarray(expected)))


class FactorizeCheck:
    """Checks each side's factorize answer against pandas' (computed once, sorted or not)."""

    def __init__(self, keys, sort):
        self.keys, self.sort = keys, sort
        self.pandas = pd.factorize(keys, sort=sort)
        self._sorted = self.pandas if sort else None

    def sorted(self):
        if self._sorted is None:
            self._sorted = pd.factorize(self.keys, sort=True)
        return self._sorted

    def __call__(self, side, answer):
        codes, uniques, form = answer
        expected = {"own": self.pandas, "key order": self.sorted()}.get(form)
        if form == "recoded":  # codes of their own, in first appearance: dense them
            expected, codes = self.pandas, pd.factorize(np.asarray(codes))[0]
        if not np.array_equal(np.asarray(codes), expected[0]):
            return "differs from pandas: other codes"
        if not _same_uniques(uniques, expected[1]):
            return "differs from pandas: other uniques"
        return None

    def release(self):
        self.pandas = self._sorted = None


def factorize_sides(peers, keys, sort, strings):
    """name -> function giving (codes, uniques, form): form says what pandas' codes they equal
    ("own": pandas' with the same ``sort``; "key order": pandas' sorted ones; "recoded": dense
    codes of their own, in first appearance)."""
    sides = {rounds.OURS: lambda: (*orza_hash.factorize(keys, sort=sort), "own")}
    if "pandas" in peers:
        sides["pandas"] = lambda: (*pd.factorize(keys, sort=sort), "own")
    if "pyarrow" in peers:
        import pyarrow as pa
        import pyarrow.compute as pc

        array = pa_array(keys)

        def arrow():
            if not sort:
                encoded = pc.dictionary_encode(array)
                return encoded.indices, encoded.dictionary, "own"
            uniques = pc.unique(array)
            uniques = uniques.take(pc.array_sort_indices(uniques))
            return pc.index_in(array, value_set=uniques), uniques, "own"

        sides["pyarrow"] = arrow
    if "polars" in peers:
        import polars as pl

        series = pl.Series("k", pa_array(keys) if strings else keys)
        if strings and not sort:

            def polars():
                categorical = series.cast(pl.Categorical)
                uniques = categorical.unique(maintain_order=True)
                return categorical.to_physical(), uniques.cast(pl.String), "recoded"

        else:

            def polars():
                return series.rank("dense") - 1, series.unique().sort(), "key order"

        sides["polars"] = polars
    if "duckdb" in peers:
        import pyarrow as pa

        count = len(keys)
        peers.register("t", pa.table({"i": np.arange(count), "k": pa_array(keys)}))

        def duckdb():
            codes = peers.sql("SELECT i, dense_rank() OVER (ORDER BY k) - 1 AS code FROM t")
            uniques = peers.sql("SELECT DISTINCT k FROM t ORDER BY k")
            return codes, uniques["k"], "duckdb"

        sides["duckdb"] = duckdb
    return sides


def pa_array(keys):
    """The keys as one pyarrow array (a pandas ``str`` Series' own Arrow data)."""
    import pyarrow as pa

    array = pa.array(keys.array) if isinstance(keys, pd.Series) else pa.array(keys)
    return array.combine_chunks() if isinstance(array, pa.ChunkedArray) else array


def scattered_duckdb(check):
    """A check that first puts DuckDB's codes (with row positions) in row order."""

    def checked(side, answer):
        codes, uniques, form = answer
        if form == "duckdb":
            codes = peer_libraries.scattered(codes["i"], codes["code"], len(check.keys))
            form = "key order"
        return check(side, (codes, uniques, form))

    checked.release = check.release
    return checked


def factorize_keys(kind, rng, count, distinct):
    """n keys of `kind` and the label of their cell; strings as pandas 3's ``str`` Series."""
    if kind == "int8":
        pool, what = key_kinds.distinct(kind, rng, key_kinds.SMALL_DOMAIN), "100 values"
    elif kind == "str":
        pool, what = key_kinds.distinct(kind, rng, max(1, count // 10)), "10% distinct"
    else:
        share = max(1, round(count * distinct))
        pool, what = key_kinds.distinct(kind, rng, share), f"{distinct:.0%} distinct"
    keys = key_kinds.repeated(pool, count, rng)["key"]
    if kind == "str":
        keys = pd.Series(key_kinds.for_pandas(keys))
    return keys, f"{kind}, {what}"


def bench_factorize(args, peers, rng, kind, count, distinct, sort):
    keys, what = factorize_keys(kind, rng, count, distinct)
    sides = factorize_sides(peers, keys, sort, kind == "str")
    check = scattered_duckdb(FactorizeCheck(keys, sort))
    name = "factorize, sort=True" if sort else "factorize"
    cell = rounds.Cell(name, what, count)
    return rounds.run_cell(cell, sides, check, args.repeats, calls(args, count))


def bench_lookup(args, peers, rng, kind, count):
    both = key_kinds.distinct(kind, rng, 2 * count)["key"]
    index_keys = both[:count]
    absent = both[count : 2 * count - count // 2]
    queries = rng.permutation(np.concatenate([both[: count // 2], absent]))
    table = orza_hash.HashTable(index_keys)
    index = pd.Index(index_keys)
    expected = index.get_indexer(queries)
    sides = {rounds.OURS: lambda: table.lookup(queries, fill_value=-1)}
    if "pandas" in peers:
        sides["pandas"] = lambda: index.get_indexer(queries)
    if "pyarrow" in peers:
        import pyarrow as pa
        import pyarrow.compute as pc

        index_array, query_array = pa.array(index_keys), pa.array(queries)
        sides["pyarrow"] = lambda: pc.index_in(query_array, value_set=index_array)
    if "polars" in peers:
        import polars as pl

        index_frame = pl.DataFrame({"k": index_keys, "pos": np.arange(count)})
        query_frame = pl.DataFrame({"k": queries})
        sides["polars"] = lambda: query_frame.join(
            index_frame, on="k", how="left", maintain_order="left"
        )["pos"]
    if "duckdb" in peers:
        import pyarrow as pa

        peers.register("t", pa.table({"k": index_keys, "pos": np.arange(count)}))
        peers.register("q", pa.table({"i": np.arange(count), "k": queries}))
        sides["duckdb"] = lambda: peers.sql("SELECT q.i, t.pos FROM q LEFT JOIN t ON q.k = t.k")

    def check(side, answer):
        if side == "duckdb":
            answer = peer_libraries.scattered(answer["i"], answer["pos"], count)
        elif side in ("pyarrow", "polars"):
            answer = np.asarray(answer.fill_null(-1))
        if not np.array_equal(np.asarray(answer), expected):
            return "differs from pandas: other positions"
        return None

    cell = rounds.Cell("lookup, half present", kind, count)
    return rounds.run_cell(cell, sides, check, args.repeats, calls(args, count))


FIRST_CALLS = {
    rounds.OURS: "import orza_hash\ncount = len(orza_hash.factorize(keys)[1])",
    "pandas": "import pandas\ncount = len(pandas.factorize(keys)[1])",
    "pyarrow": (
        "import pyarrow, pyarrow.compute\npyarrow.set_cpu_count(cores)\n"
        "count = len(pyarrow.compute.dictionary_encode(pyarrow.array(keys)).dictionary)"
    ),
    "polars": (
        "import polars\nseries = polars.Series(keys)\ncodes = series.rank('dense')\n"
        "count = len(series.unique().sort())"
    ),
    "duckdb": (
        "import duckdb, pyarrow\ncon = duckdb.connect()\ncon.execute(f'SET threads={cores}')\n"
        "con.register('t', pyarrow.table({'i': np.arange(len(keys)), 'k': keys}))\n"
        "codes = con.sql('SELECT i, dense_rank() OVER (ORDER BY k) - 1 AS code FROM t')"
        ".to_arrow_table()\n"
        "count = len(con.sql('SELECT DISTINCT k FROM t').to_arrow_table())"
    ),
}

FIRST_CALL_SCRIPT = """\
import sys, time
import numpy as np
keys = np.load(sys.argv[1])
cores = int(sys.argv[2])
start = time.perf_counter()
{call}
print(time.perf_counter() - start, count)
"""


def bench_first_call(args, peers, rng, kind, count, folder):
    keys, what = factorize_keys(kind, rng, count, 0.25)
    path = os.path.join(folder, "keys.npy")
    np.save(path, keys)
    expected = len(pd.unique(keys))
    cores = len(os.sched_getaffinity(0))

    def child(name):
        script = FIRST_CALL_SCRIPT.format(call=FIRST_CALLS[name])

        def run():
            done = subprocess.run(
                [sys.executable, "-c", script, path, str(cores)],
                capture_output=True,
                text=True,
                check=True,
            )
            seconds, found = done.stdout.split()
            return float(seconds), int(found)

        return run

    sides = {name: child(name) for name in [rounds.OURS, *peers.timed]}

    def check(side, answer):
        return None if answer == expected else f"counted {answer} uniques, pandas {expected}"

    cell = rounds.Cell("first call in a fresh process (import + factorize)", what, count)
    return rounds.run_cell(cell, sides, check, args.repeats, self_timed=True)


def bench_build(args, peers, rng, kind, count):
    index_keys = key_kinds.distinct(kind, rng, count)["key"]
    probe = index_keys[:1]

    def pandas_build():
        fresh = pd.Index(index_keys)
        fresh.get_indexer(probe)  # the first call builds the Index's hash table
        return fresh

    sides = {rounds.OURS: lambda: orza_hash.HashTable(index_keys), "pandas": pandas_build}
    cell = rounds.Cell("HashTable(keys)", kind, count)
    return rounds.run_cell(cell, sides, lambda side, answer: None, args.repeats, calls(args, count))


def bench_rows(args, peers, rng, kind, count):
    pool = key_kinds.distinct(kind, rng, max(1, count // 10))
    keys = key_kinds.repeated(pool, count, rng)["key"]

    def ours():
        table = orza_hash.MultiTable(keys)
        return table.keys, table.lookup(table.keys), table.values

    sides = {rounds.OURS: ours, "pandas": lambda: pd.Series(keys).groupby(keys).indices}
    cell = rounds.Cell("group rows (10/key)", kind, count)
    return rounds.run_cell(cell, sides, lambda side, answer: None, args.repeats, calls(args, count))


def calls(args, count):
    return max(1, args.loop_keys // count)


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default=DEFAULT_SIZES, help=f"key counts ({DEFAULT_SIZES})")
    parser.add_argument(
        "--keys",
        default="uint32,int64,id63,int8,str",
        help="kinds of key: uint32, int64, id63 (random 63-bit ids), int8, str (all of them)",
    )
    parser.add_argument(
        "--workloads",
        default="factorize,sorted,lookup,first-call",
        help=f"any of {', '.join(WORKLOADS)} (factorize,sorted,lookup,first-call)",
    )
    parser.add_argument(
        "--distinct",
        default="0.01,0.25,1.0",
        help="shares of distinct keys for factorize of uint32, int64, id63 (0.01,0.25,1.0)",
    )
    parser.add_argument(
        "--peers", default=",".join(peer_libraries.NAMES), help="peers to time (all four)"
    )
    parser.add_argument("--cores", type=int, default=2, help="cores and peer threads (2)")
    parser.add_argument("--repeats", type=int, default=5, help="rounds of every side (5)")
    parser.add_argument(
        "--loop-keys",
        type=int,
        default=200_000,
        help="calls on fewer keys are repeated in one timing up to this many keys (200000)",
    )
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    if args.repeats < 1:
        parser.error("--repeats must be at least 1")
    args.sizes = [int(size) for size in args.sizes.split(",")]
    args.keys = args.keys.split(",")
    args.workloads = args.workloads.split(",")
    args.distinct = [float(share) for share in args.distinct.split(",")]
    for kind in args.keys:
        if kind not in key_kinds.KINDS or kind == "int32x2":
            parser.error(f"--keys: {kind!r} is not one of uint32, int64, id63, int8, str")
    for workload in args.workloads:
        if workload not in WORKLOADS:
            parser.error(f"--workloads: {workload!r} is not one of {', '.join(WORKLOADS)}")
    if any(not 0 < share <= 1 for share in args.distinct):
        parser.error("--distinct: shares are above 0 and at most 1")
    return args


def cells(args, peers, rng, folder):
    for workload in args.workloads:
        for count in args.sizes:
            for kind in args.keys:
                integer = kind in INTEGER_KINDS
                if workload in ("factorize", "sorted"):
                    shares = args.distinct if kind in ("uint32", "int64", "id63") else [None]
                    for share in shares:
                        yield bench_factorize(
                            args, peers, rng, kind, count, share, workload == "sorted"
                        )
                elif workload == "first-call" and integer:
                    yield bench_first_call(args, peers, rng, kind, count, folder)
                elif workload in ("lookup", "build", "rows") and integer and kind != "int8":
                    run = {"lookup": bench_lookup, "build": bench_build, "rows": bench_rows}
                    yield run[workload](args, peers, rng, kind, count)
                else:
                    log.info("%s: no cell for %s keys", workload, kind)


def main(argv=None):
    args = parse(argv)
    logging.basicConfig(level=logging.INFO, format="%(message)s", stream=sys.stderr)
    peers = peer_libraries.Peers(args.peers.split(","), args.cores)
    header = (
        f"orza_hash {orza_hash.__version__} ({orza_hash.backend} backend), "
        f"{peers.versions()}, numpy {np.__version__}, Python {platform.python_version()}; "
        f"{args.cores} cores ({sorted(os.sched_getaffinity(0))}) of {os.cpu_count()}, "
        f"every peer given {args.cores} threads."
    )
    log.info("%s", header)
    rng = np.random.default_rng(args.seed)
    gc.freeze()  # the libraries' objects: out of the collection before every run
    with tempfile.TemporaryDirectory(prefix="python_bench.") as folder:
        done = list(cells(args, peers, rng, folder))
    notes = "".join(f"\n\n{note}" for note in peers.notes)
    print(rounds.markdown(done, peers.timed, args.repeats, header + notes))
    return 1 if any(rounds.OURS not in cell.times for cell in done) else 0


if __name__ == "__main__":
    sys.exit(main())
