"""Timed rounds of orza_hash and its peers on one cell, and the Markdown table of the cells.

A cell is one workload on one kind of key at one size. Each side's answer is checked before
any timing (ours against pandas exactly, each peer against pandas' as the workload says); a
side whose answer differs, or that fails, is left out of the cell with a note. Then one
uncounted run of each side, and `repeats` rounds, each running ours and then every peer once,
so that a change in the machine's load falls on all of them (a side that times itself, a
fresh process, gets no uncounted run beyond the checked one).
"""

from __future__ import annotations

import gc
import logging
import statistics
import time
import traceback
from dataclasses import dataclass, field

log = logging.getLogger("bench.rounds")

OURS = "orza_hash"


@dataclass
class Cell:
    workload: str
    keys: str
    rows: int
    times: dict = field(default_factory=dict)  # side -> seconds of each counted run
    notes: dict = field(default_factory=dict)  # side -> why it has no time


def run_cell(cell, sides, check, repeats, calls=1, self_timed=False):
    """Checks, then times, `sides` (name -> function of no arguments) on `cell`.

    ``check(name, answer)`` returns None when the answer of side `name` is right, else what is
    wrong with it (or raises AssertionError); its ``release()``, if it has one, is called once
    every side is checked. ``sides`` holds ``OURS`` first. Each timing runs a side `calls`
    times and counts the mean. With `self_timed`, a function returns
    ``(seconds, answer)`` and its own seconds are counted (a subprocess's, say).
    """
    timed = {}
    for name, function in sides.items():
        answer = None
        try:
            answer = function()
            problem = check(name, answer[1] if self_timed else answer)
        except AssertionError as error:
            problem = f"differs from pandas: {_first_line(error)}"
        except Exception as error:  # a peer that cannot run this workload: noted, not fatal
            log.debug("%s", traceback.format_exc())
            problem = f"failed: {type(error).__name__}: {_first_line(error)}"
        del answer
        if problem is None:
            timed[name] = function
        else:
            cell.notes[name] = problem
            log.warning("%s %s %s: %s %s", cell.workload, cell.keys, cell.rows, name, problem)
    release = getattr(check, "release", None)
    if release is not None:  # the expected answers leave memory before the timing
        release()
    if OURS not in timed:
        return cell
    if not self_timed:  # fresh processes need no warming beyond the checked run
        for function in timed.values():  # uncounted: first touches, lazily built engines
            function()
    cell.times = {name: [] for name in timed}
    for _ in range(repeats):
        for name, function in timed.items():
            gc.collect()
            if self_timed:
                cell.times[name].append(function()[0])
                continue
            start = time.perf_counter()
            for _ in range(calls):
                function()
            cell.times[name].append((time.perf_counter() - start) / calls)
    log.info("%s", summary(cell))
    return cell


def _first_line(error):
    lines = str(error).strip().splitlines()
    return lines[0][:120] if lines else "(no message)"


def median(times):
    return statistics.median(times)


def summary(cell):
    parts = [f"{cell.workload} {cell.keys} {label(cell.rows)}:"]
    ours = median(cell.times[OURS])
    for name, times in cell.times.items():
        ratio = "" if name == OURS else f" {median(times) / ours:.2f}x"
        parts.append(f"{name} {format_time(median(times))}{ratio}")
    return " ".join(parts)


def label(count):
    if count % 1_000_000 == 0:
        return f"{count // 1_000_000}M"
    if count % 1_000 == 0:
        return f"{count // 1_000}k"
    return f"{count:,}"


def _unit(seconds):
    if seconds < 1e-3:
        return 1e6, "us", 1
    if seconds < 1:
        return 1e3, "ms", 2
    return 1, "s", 3


def format_time(seconds):
    scale, unit, digits = _unit(seconds)
    return f"{seconds * scale:.{digits}f} {unit}"


def _with_spread(times):
    """The median and, in its unit, the fastest and slowest run: ``1.25 ms (1.20-1.31)``."""
    middle = median(times)
    scale, unit, digits = _unit(middle)
    low, high = min(times) * scale, max(times) * scale
    return f"{middle * scale:.{digits}f} {unit} ({low:.{digits}f}-{high:.{digits}f})"


def markdown(cells, peers, repeats, header):
    """The cells as one Markdown table: a column per peer, time (spread) and ratio, and the
    ratio to the fastest peer of each cell. Ratio = peer time / ours: above 1, ours is faster."""
    lines = [
        header,
        "",
        f"Medians of {repeats} rounds (ours, then each peer, in every round), spread = fastest-"
        "slowest run; ratio = peer's median / orza_hash's median (above 1: orza_hash is faster).",
        "",
        "| workload | keys | rows | orza_hash | "
        + " | ".join(peers)
        + " | fastest peer | vs fastest |",
        "|---|---|---|---|" + "---|" * len(peers) + "---|---|",
    ]
    notes = []
    for cell in cells:
        if OURS not in cell.times:
            entries = [f"not timed: {cell.notes.get(OURS, 'no answer')}"]
            entries += ["" for _ in peers] + ["", ""]
        else:
            ours = median(cell.times[OURS])
            entries = [_with_spread(cell.times[OURS])]
            for name in peers:
                if name in cell.times:
                    times = cell.times[name]
                    entries.append(f"{_with_spread(times)}, **{median(times) / ours:.2f}x**")
                else:
                    entries.append("-" if name not in cell.notes else "see note")
            timed = [name for name in peers if name in cell.times]
            if timed:
                fastest = min(timed, key=lambda name: median(cell.times[name]))
                entries += [fastest, f"**{median(cell.times[fastest]) / ours:.2f}x**"]
            else:
                entries += ["-", "-"]
        for name, note in cell.notes.items():
            notes.append(f"- {cell.workload}, {cell.keys}, {label(cell.rows)}: {name} {note}")
        lines.append(
            f"| {cell.workload} | {cell.keys} | {label(cell.rows)} | " + " | ".join(entries) + " |"
        )
    if notes:
        lines += ["", "Left out of their cells:", ""] + notes
    return "\n".join(lines)
