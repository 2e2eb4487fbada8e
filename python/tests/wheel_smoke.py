"""Imports the installed package and checks that every library of the project it loaded
came from inside it. Run by check_wheel.cmake: wheel_smoke.py SITE_DIR"""

import os
import sys

import numpy as np

site = os.path.realpath(sys.argv[1])
import orza_hash

assert os.path.realpath(orza_hash.__file__).startswith(site), orza_hash.__file__
# Type checkers find the extension's stubs beside it, and the package marked as typed.
package = os.path.dirname(os.path.realpath(orza_hash._core.__file__))
for typing_file in ("_core.pyi", "py.typed"):
    assert os.path.isfile(os.path.join(package, typing_file)), f"no {typing_file} in {package}"
codes, uniques = orza_hash.factorize(np.array([7, 3, 7, 1], dtype=np.uint32))
print("orza_hash", orza_hash.__version__, orza_hash.backend, codes, uniques)
assert (uniques[codes] == [7, 3, 7, 1]).all()

with open("/proc/self/maps") as maps:
    paths = {line.split()[-1] for line in maps}
    loaded = {p for p in paths if "liborza" in p or "/orza_hash/" in p}
outside = sorted(path for path in loaded if not os.path.realpath(path).startswith(site))
names = {os.path.basename(path) for path in loaded}
expected = {"liborza_hash32.so", "liborza32.so"}
if orza_hash.backend == "host":
    expected.add("liborza_host_runtime.so")
assert not outside, f"loaded from outside the installed package: {outside}"
assert expected <= names, f"expected {sorted(expected)} among {sorted(names)}"
print("libraries:", ", ".join(sorted(names)))
