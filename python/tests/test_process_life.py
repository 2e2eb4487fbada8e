"""What the package leaves its process: MemoryError when device memory cannot be had, a clean
exit with tables alive and daemon threads inside lookups, and a usable package in a child forked
while another thread was inside a lookup. Each case runs in a child interpreter."""

import os
import resource
import subprocess
import sys
import textwrap
from typing import Optional

import pytest

import orza_hash

host_only = pytest.mark.skipif(
    orza_hash.backend != "host", reason="the device size is the host backend's to set"
)


def run_python(
    source: str, env: Optional[dict] = None, timeout: float = 120
) -> subprocess.CompletedProcess:
    environment = dict(os.environ, **(env or {}))
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=environment,
    )


def test_a_table_beyond_the_device_raises_memory_error_and_the_package_goes_on():
    with pytest.raises(MemoryError, match="device memory for it could not be had"):
        orza_hash.HashTable([1, 2], space_usage=2e9)
    table = orza_hash.HashTable([1, 2], [10, 20])
    assert list(table.lookup([2, 1])) == [20, 10]


@host_only
def test_the_device_size_comes_from_the_environment():
    result = run_python(
        """
        import numpy as np, orza_hash
        keys = np.arange(10_000_000, dtype=np.uint32)
        try:
            orza_hash.HashTable(keys, keys)
        except MemoryError as error:
            print("MemoryError")
        small = orza_hash.HashTable(np.arange(1000, dtype=np.uint32))
        print(int(small.lookup(np.array([999], dtype=np.uint32))[0]))
        """,
        env={"ORZA_HOST_DEVICE_MEMORY": "64M"},
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["MemoryError", "999"]


@host_only
@pytest.mark.parametrize(
    "value, readable",
    [("0.01G", True), ("10M", True), ("garbage", False), ("8 G", False), ("0", False), ("", False)],
)
def test_a_device_size_that_cannot_be_read_gives_no_memory_and_says_so(value, readable):
    # 2M keys need 20 MB of slots: more than 0.01G; 1000 keys fit it. A size that cannot be read
    # must not give the machine's size, which would build both.
    result = run_python(
        """
        import numpy as np, orza_hash
        for count in (2_000_000, 1000):
            try:
                orza_hash.HashTable(np.arange(count, dtype=np.uint32))
                print("built")
            except MemoryError:
                print("MemoryError")
        """,
        env={"ORZA_HOST_DEVICE_MEMORY": value},
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["MemoryError", "built" if readable else "MemoryError"]
    line = f'ORZA_HOST_DEVICE_MEMORY="{value}" is not a size'
    assert (line in result.stderr) != readable, result.stderr
    assert result.stderr.count("ORZA_HOST_DEVICE_MEMORY") == (0 if readable else 1)


EXIT_WITH_A_DAEMON_IN_A_LOOKUP = """
    import threading, time
    import numpy as np, orza_hash
    keys = np.arange(1_000_000, dtype=np.uint32)
    tables = [orza_hash.HashTable(keys, keys), orza_hash.MultiTable(keys % 1000, keys)]
    queries = np.random.default_rng(1).integers(0, 2_000_000, 2_000_000).astype(np.uint32)
    def look_up_for_ever():
        while True:
            tables[0].lookup(queries)
    for _ in range(2):
        threading.Thread(target=look_up_for_ever, daemon=True).start()
    time.sleep(0.2)
    print("exiting")
"""


@pytest.mark.parametrize("run", range(3))
def test_the_interpreter_exits_cleanly_with_daemon_threads_inside_lookups(run):
    result = run_python(EXIT_WITH_A_DAEMON_IN_A_LOOKUP)
    assert result.returncode == 0, result.stderr
    assert "terminate called" not in result.stderr
    assert result.stdout.strip() == "exiting"


# An atexit handler registered before the import runs after the package's own one, while a
# daemon thread is returning from lookups: both the handler's call and the exit must finish.
CALL_AT_EXIT_WITH_A_DAEMON_IN_A_LOOKUP = """
    import atexit, threading, time
    def look_up_at_exit():
        time.sleep(0.3)
        print(int(table.lookup(np.arange(10, dtype=np.uint32))[9]))
    atexit.register(look_up_at_exit)
    import numpy as np, orza_hash
    keys = np.arange(3_000_000, dtype=np.uint32)
    table = orza_hash.HashTable(keys)
    threading.Thread(target=lambda: [table.lookup(keys) for _ in iter(int, 1)], daemon=True).start()
    time.sleep(0.5)
"""


@pytest.mark.parametrize("run", range(2))
def test_a_call_from_atexit_finishes_while_a_daemon_thread_returns_from_lookups(run):
    # A hang is a failure (subprocess.TimeoutExpired), not a stuck suite.
    result = run_python(CALL_AT_EXIT_WITH_A_DAEMON_IN_A_LOOKUP, timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "9"


# Threads of 1 GiB stacks (glibc sizes them from RLIMIT_STACK) under an address-space limit of
# 192 MiB more than the process maps: no thread of the module's passes or of the host runtime's
# pool can be started, and every call must still answer, on the calling thread.
CALLS_WITHOUT_THREADS = """
    import resource
    import numpy as np, orza_hash
    def mapped_bytes():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
    # Large enough for the interruptible calls' thread of their own (2**20 elements and more).
    keys = np.arange(1_200_000, dtype=np.int64) * 3
    resource.setrlimit(resource.RLIMIT_AS, (mapped_bytes() + (192 << 20), resource.RLIM_INFINITY))
    table = orza_hash.HashTable(keys, np.arange(keys.size))
    found = table.lookup(keys)
    codes, uniques = orza_hash.factorize(keys)
    print(bool((found == np.arange(keys.size)).all()), bool((uniques[codes] == keys).all()))
"""


def _huge_thread_stacks():
    _, hard = resource.getrlimit(resource.RLIMIT_STACK)
    wanted = 1 << 30
    if hard != resource.RLIM_INFINITY:
        wanted = min(wanted, hard)
    resource.setrlimit(resource.RLIMIT_STACK, (wanted, hard))


@pytest.mark.skipif(sys.platform != "linux", reason="thread stacks sized from RLIMIT_STACK")
def test_calls_answer_when_no_thread_can_be_started():
    # The default runtime: the strict one runs default-stream work on a thread of its own, as a
    # GPU does, and refuses that work (an error, not an abort) when it cannot have the thread.
    environment = dict(
        os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", ORZA_HOST_STRICT="0"
    )
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(CALLS_WITHOUT_THREADS)],
        capture_output=True,
        text=True,
        timeout=60,
        env=environment,
        preexec_fn=_huge_thread_stacks,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True"]


def test_a_merge_from_an_atexit_handler_gathers_its_columns():
    # Large enough for the gathers on threads, which cannot be had once exit has begun.
    result = run_python(
        """
        import atexit
        import numpy as np, pandas as pd, orza_hash
        rows = 2_500_000
        left = pd.DataFrame({"k": np.arange(rows) % 1000, "a": np.arange(rows)})
        right = pd.DataFrame({"k": np.arange(1000), "b": np.arange(1000) * 2})
        def merge_at_exit():
            print(orza_hash.merge(left, right, on="k").equals(pd.merge(left, right, on="k")))
        atexit.register(merge_at_exit)
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "True"


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork() on this platform")
def test_a_child_forked_during_a_lookup_uses_the_package():
    result = run_python(
        """
        import os, threading, time
        import numpy as np, orza_hash
        keys = np.arange(1_000_000, dtype=np.uint32)
        table = orza_hash.HashTable(keys, keys + 1)
        queries = np.random.default_rng(2).integers(0, 2_000_000, 2_000_000).astype(np.uint32)
        stop = threading.Event()
        def look_up():
            while not stop.is_set():
                table.lookup(queries)
        thread = threading.Thread(target=look_up)
        thread.start()
        time.sleep(0.05)
        good = 0
        for _ in range(10):
            pid = os.fork()
            if pid == 0:
                found = table.lookup(np.array([7], dtype=np.uint32))
                fresh = orza_hash.HashTable([3, 4], [30, 40])
                os._exit(0 if found[0] == 8 and list(fresh.lookup([4])) == [40] else 1)
            _, status = os.waitpid(pid, 0)
            good += os.waitstatus_to_exitcode(status) == 0
        stop.set()
        thread.join()
        print(good)
        """,
        timeout=180,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "10"


@pytest.mark.parametrize("count", [2**62, 2**64 - 1])
def test_the_module_refuses_sizes_that_overflow_instead_of_writing_past_them(count):
    with pytest.raises((ValueError, MemoryError, OverflowError)):
        orza_hash._core.positions(count)
