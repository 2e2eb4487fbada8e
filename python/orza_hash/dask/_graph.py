"""Tasks of orza_hash.dask's graphs, named as Dask names its own: the function's name and a
token of its inputs and options (``dask.base.tokenize``), so that the same call on the same
collections gives the same graph, whose results a cluster can share."""

from __future__ import annotations


def task(function, *args, nout=None):
    """A Delayed call of `function` on `args`, keyed ``<name>-<token of the args>``."""
    import dask
    from dask.base import tokenize

    name = f"{function.__name__.lstrip('_')}-{tokenize(function.__name__, *args, nout)}"
    return dask.delayed(function, pure=True, nout=nout)(*args, dask_key_name=name)
