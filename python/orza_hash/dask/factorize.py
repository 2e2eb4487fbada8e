"""factorize of a Dask Series: pandas.factorize of the whole column, codes left lazy."""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np

from .. import _key_columns, _keys
from ..factorize import factorize as factorize_words
from ..hash_table import HashTable
from . import _factorize_any
from ._graph import task

if TYPE_CHECKING:
    import dask.dataframe as dd


def factorize(series: dd.Series, sort: bool = False) -> tuple[dd.Series, np.ndarray]:
    """``(codes, uniques)`` equal to ``pandas.factorize`` of the whole column.

    For integer keys, ``uniques`` (computed now) is a NumPy array of the column's dtype (the
    NumPy dtype of a nullable one) holding each present key once, in the order of first
    appearance across the partitions in partition order, or ascending with ``sort=True``.
    ``codes`` is a lazy int64 Series with the input's index and partitions, ``uniques[codes]``
    giving the keys, -1 where a key is missing.

    Each partition's distinct keys come from a compacting table; one task reduces them to the
    uniques. The codes then come from a HashTable of the uniques, which every partition's task
    receives (pickled as the uniques and built again on each worker).

    Keys of every other dtype the key layer takes (strings, bools, floats with NaN missing,
    datetimes, timedeltas, categoricals, and their nullable and Arrow-backed forms) give
    ``uniques`` as ``pandas.factorize`` gives them for the whole column: an Index of the
    column's dtype; each step is `orza_hash.factorize` of the partitions
    (`_factorize_any`).
    """
    import dask

    column_meta = _read(series._meta)
    if column_meta.key is not None:
        return _factorize_any.factorize(series, sort)
    name = column_meta.name
    locals_ = [task(_first_appearances, part) for part in series.to_delayed()]
    (keys,) = dask.compute(task(_combine, locals_, name))
    if sort:
        keys = np.sort(keys)
    dtype = column_meta.dtype
    numpy_dtype = dtype if isinstance(dtype, np.dtype) else dtype.numpy_dtype
    uniques = keys.astype(numpy_dtype)
    codebook = task(_codebook, keys, name)  # built in one task, sent to the partitions' tasks
    codes = series.map_partitions(
        _codes, codebook, meta=(series.name, np.int64), enforce_metadata=False
    )
    return codes, uniques


def distinct_in_order(values, name):
    """The distinct values of an int64 array in the order of their first appearance (a span
    too wide for a table is refused naming the column `name`)."""
    if values.size == 0:
        return values
    column = _key_columns.KeyColumn(name, values, None, values.dtype)
    encoding = _key_columns.encoding_of(column, "factorize")
    words, _ = _key_columns.encode(column, encoding)
    uniques = factorize_words(words)[1]  # in the order of first appearance
    return _key_columns.decode(uniques, encoding)


def _read(series):
    """A pandas Series of keys as a KeyColumn named after it, or the error naming it."""
    name = series.name if series.name is not None else "the series"
    return _key_columns.read(series.to_frame(name=name), name, "factorize")


def series_column(series):
    """A pandas Series of integer keys as a KeyColumn named after it, or the error naming it."""
    return _keys.integers_only(_read(series), "factorize")


def _first_appearances(part):
    column = series_column(part)
    return distinct_in_order(column.present(), column.name)


def _combine(locals_, name):
    """The partitions' distinct keys, in partition order, reduced to their first appearances."""
    if not locals_:
        return np.empty(0, dtype=np.int64)
    return distinct_in_order(np.concatenate(locals_), name)


def _codebook(keys, name):
    return Codebook(keys, name)


def _codes(part, codebook):
    return codebook.codes(part)


class Codebook:
    """The uniques of a column in a HashTable, which gives each key its position. Pickles as
    the uniques and their encoding (the table pickles as its pairs)."""

    def __init__(self, keys, name="the series"):
        column = _key_columns.KeyColumn(name, keys, None, keys.dtype)
        self.encoding = _key_columns.encoding_of(column, "factorize")
        words, _ = _key_columns.encode(column, self.encoding)
        self.table = HashTable(words)

    def codes(self, part):
        """The codes of a partition's keys: int64, -1 for missing keys and unknown ones."""
        import pandas as pd

        column = series_column(part)
        words, outside = _key_columns.encode(column, self.encoding)
        codes = self.table.lookup(words, fill_value=-1)
        if outside is not None:
            codes[outside] = -1
        if column.na is not None:
            codes[column.na] = -1
        return pd.Series(codes, index=part.index, name=part.name)
