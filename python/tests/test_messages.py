"""The library's lines go to logging, never to standard output."""

import logging
import os
import subprocess
import sys

import numpy as np

import orza_hash

# factorize([5]) through the compacting table (one key spans a range small enough to be coded
# without one, unless that way is closed) leaves its key in the stash, and the library says so.
QUIET_SCRIPT = """
import sys
import numpy as np, orza_hash
sys.modules["orza_hash.factorize"].direct_slots = lambda count: 0
for _ in range(3):
    orza_hash.factorize([5])
    orza_hash.HashTable(np.arange(10_000) * 7).lookup([7, 8], fill_value=-1)
    orza_hash.MultiTable([1, 1, 2]).join([1])
"""


def test_standard_output_stays_empty():
    completed = subprocess.run(
        [sys.executable, "-c", QUIET_SCRIPT],
        capture_output=True,
        text=True,
        env=dict(os.environ),
        timeout=120,
        check=True,
    )
    assert completed.stdout == ""
    assert completed.stderr == ""


def test_the_lines_reach_the_orza_hash_logger(caplog, monkeypatch):
    monkeypatch.setattr(sys.modules["orza_hash.factorize"], "direct_slots", lambda count: 0)
    with caplog.at_level(logging.DEBUG, logger="orza_hash"):
        orza_hash.factorize(np.array([5], dtype=np.uint32))
    lines = [record.getMessage() for record in caplog.records if record.name == "orza_hash"]
    assert "!!! Stash count: 1" in lines
    assert all(record.levelno == logging.DEBUG for record in caplog.records)


# Basic builds of four copies of one key print one or two lines each ("Stash size", then
# "Needed 2 attempts" when the first attempt failed); the hash constants come from a generator
# of fixed seed, so every fresh process prints the same lines. The handler raises on every
# "Stash size" record: the lines queued behind that record must still be logged.
LINES_BEHIND_A_RAISING_HANDLER = """
import logging, sys
import numpy as np
from orza_hash import _core
raising = sys.argv[1] == "raise"
seen = []
class Handler(logging.Handler):
    def handle(self, record):
        seen.append(record.getMessage())
        if raising and record.getMessage().startswith("!!! Stash size"):
            raise RuntimeError("the handler failed")
logger = logging.getLogger("orza_hash")
logger.setLevel(logging.DEBUG)
logger.addHandler(Handler())
for _ in range(20):
    table = _core.Table(_core.Kind.BASIC, 4, 1.25)
    keys, _ = _core.stage(np.full(4, 9, dtype=np.uint32), _core.Role.KEYS)
    table.insert(keys, keys)
print("\\n".join(seen))
"""


def test_a_raising_logging_handler_loses_none_of_the_lines_behind_its_record():
    def lines(mode):
        completed = subprocess.run(
            [sys.executable, "-c", LINES_BEHIND_A_RAISING_HANDLER, mode],
            capture_output=True,
            text=True,
            env=dict(os.environ),
            timeout=60,
            check=True,
        )
        return completed.stdout.splitlines(), completed.stderr

    expected, _ = lines("collect")
    assert any(line.startswith("!!! Needed") for line in expected), expected
    seen, stderr = lines("raise")
    assert seen == expected
    assert "the handler failed" in stderr
