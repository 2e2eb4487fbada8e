"""Holds a benchmark's process to the cores it is given, before anything starts a thread.

Imported first by the Python benchmarks, ahead of NumPy and every peer: a thread takes its
CPU affinity from the thread that starts it, so the mask set here reaches every pool started
later (orza_hash's workers read it; polars reads ``POLARS_MAX_THREADS`` once, at import). The
subprocesses of the first-call workload inherit both.
"""

import os


def cores_from_argv(argv, default=2):
    """The value of ``--cores N`` (or ``--cores=N``) in `argv`, read before argparse runs."""
    for position, argument in enumerate(argv):
        if argument == "--cores" and position + 1 < len(argv):
            value = argv[position + 1]
        elif argument.startswith("--cores="):
            value = argument.split("=", 1)[1]
        else:
            continue
        try:
            return int(value)
        except ValueError:
            raise SystemExit(f"--cores takes a number of cores, not {value!r}") from None
    return default


def pin(count):
    """Holds this process to the first `count` cores it may use; returns their numbers.

    Also sets ``POLARS_MAX_THREADS`` to `count`, which polars reads when it is imported.
    """
    allowed = sorted(os.sched_getaffinity(0))
    if not 1 <= count <= len(allowed):
        raise SystemExit(f"--cores {count}: this process may use 1 to {len(allowed)} cores")
    chosen = allowed[:count]
    os.sched_setaffinity(0, chosen)
    os.environ["POLARS_MAX_THREADS"] = str(count)
    return chosen
