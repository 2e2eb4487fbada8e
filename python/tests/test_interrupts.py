"""Ctrl-C during long calls: KeyboardInterrupt comes within half a second, an interrupted build
leaves the table as it was, and the package goes on working. Each case runs in a child
interpreter on two cores (where the steps of a call take longest), with a deadline."""

import os
import subprocess
import sys
import textwrap

import pytest

import orza_hash

pytestmark = pytest.mark.skipif(
    orza_hash.backend != "host" or not hasattr(os, "sched_setaffinity"),
    reason="calls are interrupted between the host backend's steps",
)

# Sends SIGINT 0.4 s and 1.2 s into the call and prints, for each, the time from the signal to
# the KeyboardInterrupt ("finished" when the call ended first). A table built before must answer
# as before after each interrupt, and the package must go on working.
INTERRUPTED_CALLS = """
    import os, signal, threading, time
    import numpy as np, orza_hash
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
    count = COUNT
    # Keys that repeat twice on average, spread over the table (a multiplicative hash).
    keys = (np.arange(count, dtype=np.uint32) * np.uint32(2654435761)) % np.uint32(count // 2)
    kept = orza_hash.HashTable(np.arange(10, dtype=np.uint32) * 3)
    built = orza_hash.HashTable(keys[: count // 8]) if CALL == "lookup" else None
    calls = {
        "factorize": lambda: orza_hash.factorize(keys),
        "build": lambda: kept.build(keys),
        "lookup": lambda: built.lookup(keys),
        "MultiTable": lambda: orza_hash.MultiTable(keys),
    }
    call = calls[CALL]
    for delay in (0.4, 1.2):
        sent, returned = [], []
        def interrupt():
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
        timer = threading.Timer(delay, interrupt)
        timer.start()
        try:
            call()
            returned.append(True)
            timer.join()
            print("finished")
        except KeyboardInterrupt:
            if returned:
                print("finished")
            else:
                print(f"{time.monotonic() - sent[0]:.3f}")
                answers = kept.lookup(np.arange(10, dtype=np.uint32) * 3, fill_value=99)
                assert answers.tolist() == list(range(10)), answers
    codes, uniques = orza_hash.factorize(np.array([7, 3, 7, 9], dtype=np.uint32))
    print(codes.tolist(), uniques.tolist())
"""


# Sizes at which, on two cores, the steps of each call take a second or more.
@pytest.mark.parametrize(
    "call, count",
    [
        ("factorize", 100_000_000),
        ("build", 100_000_000),
        ("lookup", 200_000_000),
        ("MultiTable", 100_000_000),
    ],
)
def test_ctrl_c_interrupts_a_long_call_within_half_a_second(call, count):
    source = textwrap.dedent(INTERRUPTED_CALLS).replace("CALL", repr(call))
    source = source.replace("COUNT", str(count))
    result = subprocess.run(
        [sys.executable, "-c", source], capture_output=True, text=True, timeout=120, check=False
    )
    assert result.returncode == 0, result.stderr
    *latencies, usable = result.stdout.splitlines()
    assert usable == "[0, 1, 0, 2] [7, 3, 9]"
    interrupted = [float(line) for line in latencies if line != "finished"]
    assert len(interrupted) == 2, result.stdout  # the signals come in the middle of the call
    assert max(interrupted) < 0.5, result.stdout
