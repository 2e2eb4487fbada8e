"""Optional dependencies, imported where an operation needs them.

``from ._optional import pandas as pd`` (inside the function that needs it) gives pandas, or,
where pandas is not installed, an ImportError that says how to install it with the package
from the repository. ``import orza_hash`` itself needs NumPy alone.
"""

from __future__ import annotations

import importlib
from types import ModuleType

# Each optional module: the extra of the package that brings it, and what needs it.
_EXTRAS = {
    "pandas": ("pandas", "orza_hash.merge, join and groupby work on pandas DataFrames"),
}
# The oldest version of each whose rules the answers follow: pandas 3's dtype and refusal
# rules (pandas 2 differs in the means of datetimes, string minima, index dtypes of joins...).
_MINIMUM = {"pandas": (3, 0)}
_checked: set = set()  # the modules whose version has been found recent enough


def __getattr__(name: str) -> ModuleType:
    """The optional module `name`, imported on each request (a dictionary lookup once it has
    been imported), so that its absence is reported where it is needed."""
    if name not in _EXTRAS:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    extra, needed_by = _EXTRAS[name]
    try:
        module = importlib.import_module(name)
    except ImportError as error:
        missing = isinstance(error, ModuleNotFoundError) and error.name == name
        state = "is not installed" if missing else f"could not be imported ({error})"
        raise ImportError(
            f"{needed_by}, and {name} {state}: at the root of the orza_hash32 repository, "
            f'pip install ".[{extra}]" installs the package with it (or pip install {name} adds '
            "it alone)",
            name=name,
        ) from error
    _check_version(module, name, extra, needed_by)
    return module


def _check_version(module: ModuleType, name: str, extra: str, needed_by: str) -> None:
    """ImportError where the installed version is older than the one the answers follow."""
    if name in _checked:
        return
    minimum = _MINIMUM.get(name)
    version = getattr(module, "__version__", "")
    try:
        installed = tuple(int(part) for part in version.split(".")[:2])
    except ValueError:  # a development build's version string: taken as it is
        return
    if minimum is not None and installed < minimum:
        wanted = ".".join(map(str, minimum))
        raise ImportError(
            f"{needed_by} and answer as {name} {wanted} and later does; the installed {name} "
            f"is {version}: pip install \"{name}>={wanted}\" upgrades it (or, at the root of "
            f'the orza_hash32 repository, pip install ".[{extra}]")',
            name=name,
        )
    _checked.add(name)
