"""The peer libraries the Python benchmarks time beside orza_hash, each given the same cores.

pandas is always loaded (every answer of ours is checked against it). polars, DuckDB and
pyarrow are loaded when installed and asked for; a missing one is left out with a note.
"""

from __future__ import annotations

import importlib
import logging
import math

import numpy as np
import pandas as pd

log = logging.getLogger("bench.peers")

NAMES = ("pandas", "polars", "duckdb", "pyarrow")


class Peers:
    """The peers of one run: their modules, each held to `cores` threads.

    Parameters
    ----------
    wanted : list of str
        Peer names (of `NAMES`) to time.
    cores : int
        Threads each peer is given (the process is pinned to as many cores).
    """

    def __init__(self, wanted, cores):
        unknown = sorted(set(wanted) - set(NAMES))
        if unknown:
            raise SystemExit(f"--peers: unknown {unknown}; choose from {', '.join(NAMES)}")
        self.cores = cores
        self.notes = []
        self.modules = {"pandas": pd}
        self.timed = []
        for name in NAMES:
            if name not in wanted:
                continue
            if name != "pandas":
                try:
                    self.modules[name] = importlib.import_module(name)
                except ImportError as error:
                    self.notes.append(f"{name} is not installed ({error}): left out")
                    continue
            self.timed.append(name)
        try:  # polars' and DuckDB's inputs here are made from pyarrow Tables
            importlib.import_module("pyarrow")
        except ImportError:
            for name in ("polars", "duckdb"):
                if name in self.timed:
                    self.timed.remove(name)
                    self.notes.append(f"{name} is left out: its inputs are made with pyarrow")
        self.duck = None
        if "pyarrow" in self.modules:
            self.modules["pyarrow"].set_cpu_count(cores)
            self.modules["pyarrow"].set_io_thread_count(cores)
        if "polars" in self.modules:
            threads = self.modules["polars"].thread_pool_size()
            if threads != cores:
                self.notes.append(
                    f"polars runs {threads} threads, not {cores}: POLARS_MAX_THREADS was set "
                    "after polars was imported"
                )
        if "duckdb" in self.modules:
            self.duck = self.modules["duckdb"].connect()
            self.duck.execute(f"SET threads={cores}")
        for note in self.notes:
            log.warning("%s", note)

    def __contains__(self, name):
        return name in self.timed

    def versions(self):
        return ", ".join(f"{name} {self.modules[name].__version__}" for name in self.timed)

    def sql(self, query):
        """DuckDB's answer to `query`, fetched as a pyarrow Table."""
        relation = self.duck.sql(query)
        fetch = getattr(relation, "to_arrow_table", None) or relation.fetch_arrow_table
        return fetch()

    def register(self, name, table):
        """Makes the pyarrow Table `table` DuckDB's view `name` (scanned in place, not copied)."""
        self.duck.unregister(name)
        self.duck.register(name, table)


def as_arrow_table(frame):
    """A pandas result as a pyarrow Table of flat column names, its index as columns."""
    import pyarrow as pa

    if not isinstance(frame.index, pd.RangeIndex):
        frame = frame.reset_index()
    frame = frame.set_axis([f"c{i}" for i in range(frame.shape[1])], axis=1)
    return pa.Table.from_pandas(frame, preserve_index=False)


def checksum(table):
    """Row count and one figure per column of a pyarrow Table, none of them order-dependent:
    per column, its nulls and the sum of its values (of their lengths, for strings)."""
    import pyarrow as pa
    import pyarrow.compute as pc

    columns = []
    for column in table.columns:
        kind = column.type
        if pa.types.is_string(kind) or pa.types.is_large_string(kind):
            total, label = pc.sum(pc.utf8_length(column)).as_py(), "text"
        elif pa.types.is_dictionary(kind):
            total, label = None, "other"
        else:
            try:
                total, label = pc.sum(pc.cast(column, pa.float64())).as_py(), "number"
            except (pa.ArrowInvalid, pa.ArrowNotImplementedError):
                total, label = None, "other"
        columns.append((label, column.null_count, 0.0 if total is None else float(total)))
    return table.num_rows, columns


def same_checksum(expected, actual):
    """None when two checksums agree (sums to 1e-9 relative, columns in any order), else why."""
    rows, columns = expected
    actual_rows, actual_columns = actual
    if rows != actual_rows:
        return f"{actual_rows} rows, pandas {rows}"
    if len(columns) != len(actual_columns):
        return f"{len(actual_columns)} columns, pandas {len(columns)}"
    left = list(actual_columns)
    for label, nulls, total in columns:
        for position, (other_label, other_nulls, other_total) in enumerate(left):
            close = math.isclose(total, other_total, rel_tol=1e-9, abs_tol=1e-6)
            if other_label == label and other_nulls == nulls and close:
                del left[position]
                break
        else:
            return f"no column with {nulls} nulls and total {total!r} as pandas has"
    return None


def scattered(positions, values, count, fill=-1):
    """`values` put at `positions` of an array of `count` (an answer DuckDB gives with row ids)."""
    out = np.full(count, fill, dtype=np.int64)
    out[np.asarray(positions)] = np.asarray(values.fill_null(fill))
    return out
