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
    "pandas": ("pandas", "orza_hash.merge and orza_hash.groupby_agg work on pandas DataFrames"),
}


def __getattr__(name: str) -> ModuleType:
    """The optional module `name`, imported on each request (a dictionary lookup once it has
    been imported), so that its absence is reported where it is needed."""
    if name not in _EXTRAS:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    extra, needed_by = _EXTRAS[name]
    try:
        return importlib.import_module(name)
    except ImportError as error:
        missing = isinstance(error, ModuleNotFoundError) and error.name == name
        state = "is not installed" if missing else f"could not be imported ({error})"
        raise ImportError(
            f"{needed_by}, and {name} {state}: at the root of the orza_hash32 repository, "
            f'pip install ".[{extra}]" installs the package with it (or pip install {name} adds '
            "it alone)",
            name=name,
        ) from error
