"""orza_hash.dask: merge, factorize and group-by on Dask DataFrames, with the tables doing each
partition's work inside Dask's own partitioning, shuffles and scheduling.

- ``merge(left, right, on, how)``: a hash join, on keys of every dtype and several columns
  (``left_on``/``right_on`` too). A side in one partition (or any side with
  ``broadcast=True``, or a side in memory of at most ``BROADCAST_THRESHOLD`` bytes) is built
  into a table once and sent to every partition of the other; otherwise both sides are
  shuffled on the key and each pair of partitions is merged.
- ``factorize(series, sort=False)``: ``(codes, uniques)`` equal to ``pandas.factorize`` of
  the whole column; uniques are computed, codes stay a lazy Series aligned with the input.
- ``groupby_agg(ddf, by, agg, **named)``: partial aggregates per partition, combined in a
  tree; keys of every dtype, several key columns, and every form of pandas' ``agg``.

Everything runs on any Dask scheduler: the synchronous one, threads, processes or a
distributed cluster, whose workers may hold pandas or, on GPU workers, device partitions.
Install with ``pip install ".[dask]"`` at the root of the orza_hash32 repository (the package
with pandas and Dask).
"""

try:
    import dask.dataframe  # noqa: F401
except ImportError as error:  # the extra is optional
    raise ImportError(
        f"orza_hash.dask needs Dask's DataFrame, which could not be imported ({error}): at the "
        'root of the orza_hash32 repository, pip install ".[dask]" installs the package with it '
        '(or pip install "dask[dataframe]" adds it alone)'
    ) from error

from .factorize import factorize
from .groupby import groupby_agg
from .merge import BROADCAST_THRESHOLD, merge

__all__ = ["BROADCAST_THRESHOLD", "factorize", "groupby_agg", "merge"]
