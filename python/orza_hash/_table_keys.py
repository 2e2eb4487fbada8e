"""Keys of other dtypes than integers in HashTable and MultiTable, through the key layer.

A build's keys become dense codes (`KeyIndex`): each distinct key gets one, missing keys (NaN,
NaT, None, NA) one more, as ``pandas.Index.get_indexer`` matches a missing key with a missing
one. An integer table of the keys' words answers a query's code (strings: of their hashes,
each answer then checked against the strings themselves, and the rare query whose check fails
coded again exactly with the distinct strings). Queries of another dtype are compared as
``Index.get_indexer`` compares them: numbers by value (-0.0 equal to 0.0, 1.0 equal to 1, bools
equal to no number), times of either unit by instant (naive and tz-aware never equal),
categoricals by their values, strings with strings only; strings queried against times are
refused, as pandas would parse them.
"""

from __future__ import annotations

from typing import Any

import numpy as np

from . import _keys

_TOP = 2.0**63


def _arrow(keys: Any) -> Any:
    """A pyarrow Array or ChunkedArray as a pandas array of its Arrow type; else `keys`."""
    return _keys.from_arrow(keys)


def takes_keys(keys: Any) -> bool:
    """Whether `keys` go through the key layer: any dtype but integers without missing ones
    (which the tables hold as they are) and device arrays (integers only)."""
    converted = _arrow(keys)
    if converted is not keys:  # Arrow integers without nulls: the integer path, as before
        import pyarrow as pa

        return not (pa.types.is_integer(keys.type) and keys.null_count == 0)
    if hasattr(keys, "__cuda_array_interface__") or hasattr(keys, "__dlpack_device__"):
        if not isinstance(keys, np.ndarray):
            return False
    if not _keys.is_integer_input(keys):
        return True
    mask = getattr(getattr(keys, "array", keys), "_mask", None)
    return isinstance(mask, np.ndarray) and bool(mask.any())


def words_of(keys: Any, argument: str, operation: str, expand: bool = True) -> _keys.Words:
    """The Words of keys or queries, categoricals (`expand`) as the words of their values;
    TypeError naming `argument` for keys of no key dtype."""
    try:
        words = _keys.words_of(_arrow(keys), argument, operation)
    except _keys.KeyTypeError as error:
        message = str(error).replace(f"key column {argument!r}", argument)
        message = message.replace(f"{argument} has dtype", f"{argument} have dtype")
        message = message.replace(f"{argument} holds", f"{argument} hold")
        raise TypeError(message) from None
    if expand and words.domain[0] == "category":
        words = _keys._expanded(words)
    return words


def _kind(domain: tuple) -> str:
    return domain[0]


class KeyIndex:
    """The distinct keys of a build as codes 0 .. count - 1 (`sort`: in key order, the missing
    key last; else in order of first appearance), and the code of each query."""

    def __init__(self, keys: Any, operation: str, sort: bool):
        source = words_of(keys, "keys", operation, expand=False)
        words = _keys._expanded(source) if source.domain[0] == "category" else source
        source = source.array
        codes, count = _keys.exact_codes(words)
        first = _keys.first_rows(codes, count)
        if sort and count:
            if isinstance(getattr(source, "dtype", None), _category_dtype()):
                order = np.asarray(source.take(first).argsort(), dtype=np.int64)
            else:
                order = _keys.key_order(words, first)
            labels = np.empty(count, dtype=np.int64)
            labels[order] = np.arange(count, dtype=np.int64)
            codes = np.where(codes >= 0, labels[np.maximum(codes, 0)], -1)
            first = first[order]
        self.domain = words.domain
        self.missing_code = None
        if words.na is not None:
            self.missing_code = count
            codes[words.na] = count
            first = np.append(first, int(np.argmax(words.na)))
        self.codes = codes  # the build keys' codes
        self.count = first.size
        self.uniques = _keys._take(source, first)  # the keys of the codes, in the keys' kind
        present = first[: count]
        self._unique_words = _keys._take(words.array, present)
        unique = words_of(self._unique_words, "keys", operation) if count else None
        self._strings = unique.strings if unique is not None and unique.hashed else None
        self._table = None
        if count:
            from .hash_table import HashTable

            self._table = HashTable(unique.words)  # word -> code (the last of equal hashes)
        self._operation = operation

    def lookup(self, queries: Any) -> np.ndarray:
        """int64 codes of the queries (flattened), -1 where absent."""
        words = words_of(queries, "queries", self._operation)
        size = words.words.size
        codes = np.full(size, -1, dtype=np.int64)
        comparable, present, query_words = _in_domain(words, self.domain, self._operation)
        if not comparable:
            # Queries that are all missing (None or NaN in an object array) are of no kind:
            # they find the missing key, as pandas matches NaN with NaN (but NaT only with
            # missing values it takes for times).
            times = _kind(self.domain) in ("datetime", "timedelta")
            if self.missing_code is not None and words.na is not None and words.na.all() \
                    and not times:  # fmt: skip
                codes[:] = self.missing_code
            return codes
        if self._table is not None:
            rows = np.flatnonzero(present)
            if rows.size:
                found = self._table.lookup(query_words[rows], fill_value=-1)
                codes[rows] = found
                if self._strings is not None:
                    self._check_strings(words, rows, codes)
        if self.missing_code is not None and words.na is not None:
            codes[words.na] = self.missing_code
        return codes

    @property
    def nbytes(self) -> int:
        """Bytes of device memory of the table of words."""
        return self._table.nbytes if self._table is not None else 0

    def _check_strings(self, words: _keys.Words, rows: np.ndarray, codes: np.ndarray) -> None:
        """Hash matches of string queries kept where the strings are equal; the queries left
        over (a hash shared by another string) coded again exactly with the distinct keys."""
        hit = rows[codes[rows] >= 0]
        if hit.size == 0:
            return
        equal = words.strings.equal_pairs(hit, self._strings, codes[hit])
        wrong = hit[~equal]
        if wrong.size == 0:
            return
        codes[wrong] = -1
        count = len(self._unique_words)
        asked = _keys._take(words.array, wrong)
        joined = words_of(_concat(self._unique_words, asked), "queries", self._operation)
        exact, total = _keys.exact_codes(joined)
        # The distinct keys come first, each with a code of its own.
        code_of = np.full(total, -1, dtype=np.int64)
        code_of[exact[:count]] = np.arange(count, dtype=np.int64)
        codes[wrong] = code_of[exact[count:]]


def _category_dtype():
    import pandas as pd

    return pd.CategoricalDtype


def _concat(first: Any, second: Any) -> Any:
    import pandas as pd

    return pd.concat(
        [pd.Series(first, dtype=object), pd.Series(second, dtype=object)], ignore_index=True
    ).to_numpy(dtype=object)


_NUMBERS = ("int", "uint64", "float")


def _in_domain(words: _keys.Words, domain: tuple, operation: str) -> tuple[bool, Any, Any]:
    """(whether any query can equal a key of `domain`, a mask of the present queries that can,
    the queries' words in the words of `domain`)."""
    size = words.words.size
    present = np.ones(size, dtype=bool) if words.na is None else ~words.na
    mine, theirs = _kind(words.domain), _kind(domain)
    if words.domain == domain:
        return True, present, words.words
    if size == 0:
        return False, present, words.words
    all_missing = words.na is not None and bool(words.na.all())
    if theirs in ("datetime", "timedelta") and mine == "string" and not all_missing:
        raise TypeError(
            f"orza_hash.{operation}: queries are strings and the table's keys are times: "
            "convert them first (pandas.to_datetime or pandas.to_timedelta)"
        )
    if mine in _NUMBERS and theirs in _NUMBERS:
        values = _keys._numbers(words)
        if theirs == "float":
            return True, present, _keys.float_words(values.astype(np.float64))
        exact, whole = _as_integers(values, mine, theirs)
        return True, present & exact, whole
    if mine == theirs and mine in ("datetime", "timedelta"):
        if mine == "datetime" and words.domain[2] != domain[2]:
            return False, present, words.words  # naive and tz-aware times are never equal
        ticks, exact = _in_unit(words.words, words.domain[1], domain[1])
        return True, present & exact, ticks
    return False, present, words.words


def _as_integers(values: np.ndarray, mine: str, theirs: str) -> tuple[np.ndarray, np.ndarray]:
    """(which values equal an integer of the table's domain, those integers in its dtype)."""
    dtype = np.uint64 if theirs == "uint64" else np.int64
    if mine == "float":
        low, high = (0.0, 2 * _TOP) if theirs == "uint64" else (-_TOP, _TOP)
        exact = (values == np.floor(values)) & (values >= low) & (values < high)
        whole = np.where(exact, values, 0).astype(dtype)
        return exact, whole
    if mine == "uint64":  # to int64
        exact = values < np.uint64(2**63)
        return exact, np.where(exact, values, 0).astype(np.int64)
    exact = values >= 0  # int64 to uint64
    return exact, np.where(exact, values, 0).astype(np.uint64)


_TICKS = {"s": 1, "ms": 10**3, "us": 10**6, "ns": 10**9}


def _in_unit(ticks: np.ndarray, unit: str, target: str) -> tuple[np.ndarray, np.ndarray]:
    """Ticks of `unit` in `target` ticks, and which are whole there (and within int64)."""
    if _TICKS[target] >= _TICKS[unit]:
        factor = _TICKS[target] // _TICKS[unit]
        limit = np.iinfo(np.int64).max // factor
        exact = np.abs(ticks) <= limit
        return np.where(exact, ticks, 0) * np.int64(factor), exact
    factor = np.int64(_TICKS[unit] // _TICKS[target])
    return ticks // factor, ticks % factor == 0


def last_rows(codes: np.ndarray, count: int) -> np.ndarray:
    """The last row of each code (every code has one)."""
    last = np.full(count, -1, dtype=np.int64)
    np.maximum.at(last, codes, np.arange(codes.size, dtype=np.int64))
    return last


def integer_queries(queries: Any, unsigned: bool, operation: str) -> tuple[np.ndarray, np.ndarray]:
    """Queries of another dtype to a table of integer keys: (integers, which can be present),
    as ``Index.get_indexer`` compares them (whole floats equal integers, nothing else does)."""
    words = words_of(queries, "queries", operation)
    domain = ("uint64",) if unsigned else ("int",)
    comparable, present, query_words = _in_domain(words, domain, operation)
    if not comparable:
        present = np.zeros(words.words.size, dtype=bool)
    dtype = np.uint64 if unsigned else np.int64
    return np.where(present, query_words, 0).astype(dtype), present
