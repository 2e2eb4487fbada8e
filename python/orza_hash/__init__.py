"""orza_hash: cuckoo hash tables of integer keys, built and queried a whole array at a time.

Keys that fit 32 bits go to tables of 32-bit keys, others (int64 and uint64 of any value) to
tables of 64-bit keys.

- ``HashTable(keys, values)``: a dict of integer keys to uint32 values; ``lookup(queries)``.
- ``factorize(keys)``: ``(codes, uniques)`` as ``pandas.factorize`` gives for integer keys.
- ``MultiTable(keys, values)``: every value of each key, grouped; ``lookup(queries)`` gives
  ``(first, count)`` runs, ``join(queries)`` the pairs of an inner join.
- ``merge(left, right, on=..., how=...)``: pandas.merge, with its keywords, on integer keys.
- ``join(left, other, on=..., how=...)``: ``DataFrame.join``, the other frames joined by index.
- ``groupby(df, by)``: ``df.groupby(by)`` with ``agg`` and the aggregation methods;
  ``groupby_agg(df, by, agg)`` is ``groupby(df, by).agg(agg)``.

Tables run on the GPU when the package was built for the cuda backend, on CPU threads
otherwise (``orza_hash.backend`` says which). NumPy arrays work on both; on the cuda backend
CuPy, PyTorch and Numba device arrays are used where they lie.
"""

from ._core import NOT_FOUND, backend
from ._errors import BuildError
from .factorize import factorize
from .groupby import groupby_agg
from .hash_table import HashTable
from ._join import join
from .merge import merge
from .multi_table import MultiTable

# After the module orza_hash.groupby is loaded, so that the name is the function.
from ._grouping import GroupBy, groupby  # noqa: E402



def __getattr__(name: str) -> str:
    """``__version__``, read from the installed package's metadata on first use: importing
    importlib.metadata took about half of ``import orza_hash`` after NumPy."""
    if name != "__version__":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    from importlib.metadata import PackageNotFoundError, version

    try:
        found = version("orza_hash")
    except PackageNotFoundError:  # imported from a build tree
        found = "0+build"
    globals()["__version__"] = found
    return found


__all__ = [
    "NOT_FOUND",
    "BuildError",
    "GroupBy",
    "HashTable",
    "MultiTable",
    "backend",
    "factorize",
    "groupby",
    "groupby_agg",
    "join",
    "merge",
]
