"""The install lines of the docs, docstrings and messages: each one that installs this package
installs it from the repository (``pip install .`` or an extra of it that pyproject.toml
defines), never from a package index, where it is not published."""

import re
from pathlib import Path

import pytest

tomllib = pytest.importorskip("tomllib")  # Python 3.11 and later

ROOT = Path(__file__).resolve().parents[2]
FILES = [
    "README.md",
    "python/README.md",
    "bench/README.md",
    "docs/*.md",
    "examples/**/*.py",
    "bench/*.py",
    "python/orza_hash/**/*.py",
]
INSTALL = re.compile(r"pip install((?:[ \t]+[^\s`()&|;,]+)+)")


def install_lines():
    for pattern in FILES:
        for path in sorted(ROOT.glob(pattern)):
            for number, line in enumerate(path.read_text().splitlines(), 1):
                for match in INSTALL.finditer(line):
                    yield f"{path.relative_to(ROOT)}:{number}", match.group(1).split()


def test_every_install_of_the_package_is_from_the_repository():
    extras = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"][
        "optional-dependencies"
    ]
    seen = 0
    for where, targets in install_lines():
        for target in (target.strip("\"'") for target in targets):
            if "{" in target:  # a message's placeholder, checked where the message is
                continue
            assert not target.startswith("orza_hash"), f"{where}: {target} is on no index"
            if target == ".":
                seen += 1
            elif target.startswith(".["):
                seen += 1
                named = target[2:].rstrip("]").split(",")
                unknown = [extra for extra in named if extra not in extras]
                assert not unknown, f"{where}: {target} names extras pyproject.toml lacks"
    assert seen > 0, "no install line found: the file patterns are stale"
