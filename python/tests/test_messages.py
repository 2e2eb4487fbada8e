"""The library's lines go to logging, never to standard output."""

import logging
import os
import subprocess
import sys

import numpy as np

import orza_hash

# factorize([5]) leaves its key in the stash, and the library says so.
QUIET_SCRIPT = """
import numpy as np, orza_hash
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


def test_the_lines_reach_the_orza_hash_logger(caplog):
    with caplog.at_level(logging.DEBUG, logger="orza_hash"):
        orza_hash.factorize(np.array([5], dtype=np.uint32))
    lines = [record.getMessage() for record in caplog.records if record.name == "orza_hash"]
    assert "!!! Stash count: 1" in lines
    assert all(record.levelno == logging.DEBUG for record in caplog.records)
