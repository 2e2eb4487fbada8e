"""Integer key columns of pandas frames as the words the tables hold.

A key column is read as int64 values (uint64 for a uint64 column, whose values may lie above
2**63 - 1) and a mask of its missing values (NA). Where a column's keys span at most 2**32 values, its
words are 32-bit: its values less the smallest one (`base`), negative keys and keys above 2**32
included. Wider spans take the tables of 64-bit keys: the words are the values themselves, of
any int64 or uint64 value. Missing keys have no word: the callers keep them apart.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _gather

MAX_WORD = 0xFFFFFFFF  # every 32-bit word is a key
_INT64_MAX = 2**63 - 1


@dataclass(frozen=True)
class KeyColumn:
    """One key column: its int64 values (arbitrary where missing) and its NA mask."""

    name: str
    values: np.ndarray  # int64 (uint64 for a uint64 column)
    na: np.ndarray | None  # bool, None when nothing is missing
    dtype: object  # the column's dtype, which the results' key column takes
    key: Any = None  # _keys.Words of a column of other dtypes than integers (values: its words)

    def __len__(self):
        return self.values.size

    def present(self):
        return self.values if self.na is None else self.values[~self.na]


def read(frame, name, operation):
    """The column `name` of `frame` as a KeyColumn; KeyError when it is not there, and
    TypeError naming what `frame` is when it is another library's frame (polars, Arrow).
    Integer columns (NumPy or pandas' nullable integer dtypes) are read here; every other
    dtype is read by the key layer (`_keys.key_column`), which refuses what it does not take."""
    from ._optional import pandas as pd

    if not isinstance(frame, pd.DataFrame):
        refuse_other_frame(frame, operation, f"the frame of key column {name!r}")
    if name not in frame.columns:
        raise KeyError(f"orza_hash.{operation}: the frame has no column {name!r}")
    column = frame[name]
    if isinstance(column, pd.DataFrame):
        raise TypeError(f"orza_hash.{operation}: the frame has more than one column {name!r}")
    return from_values(column, name, operation)


def from_values(column, name, operation):
    """A Series, Index or array of keys (a merge's keys taken from an index, say) as a
    KeyColumn named `name`, under the same rules as `read`."""
    import pandas as pd

    if not isinstance(column, (pd.Series, pd.Index)):
        column = pd.Series(column, copy=False)
    dtype = column.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in "iu":
        values, na = column.to_numpy(), None
    elif isinstance(dtype, pd.api.extensions.ExtensionDtype) and dtype.kind in "iu":
        array = column.array
        na = np.asarray(array.isna())
        values = array.to_numpy(dtype=dtype.numpy_dtype, na_value=0)
        if not na.any():
            na = None
    else:
        from . import _keys

        return _keys.key_column(column, name, operation)
    if values.dtype == np.uint64:  # every partition of a column read alike
        return KeyColumn(name, values, na, dtype)
    return KeyColumn(name, values.astype(np.int64, copy=False), na, dtype)


def refuse_other_frame(frame, operation, what):
    """TypeError naming what `frame` (`what`: the argument or the frame's part) is when it is
    another library's frame (polars, Arrow), with the conversion to a pandas DataFrame."""
    if not _is_other_frame(frame):
        return
    from ._optional import pandas as pd

    raise TypeError(
        f"orza_hash.{operation}: {what} is a {type(frame).__module__}.{type(frame).__qualname__}, "
        f"another library's frame; {operation} takes pandas DataFrames: convert it first, with "
        f"{_conversion(pd)}"
    )


def _is_other_frame(frame):
    """Whether `frame` is a table of another dataframe library: it offers its data through the
    Arrow stream or the dataframe interchange protocol and lacks pandas' indexing, which merge
    and groupby_agg use (a polars or Arrow frame; frames with a pandas interface are read as
    before)."""
    exports = hasattr(frame, "__arrow_c_stream__") or hasattr(frame, "__dataframe__")
    return exports and not hasattr(frame, "iloc")


def _conversion(pd):
    """How this pandas turns such a frame into a pandas DataFrame."""
    if hasattr(pd.DataFrame, "from_arrow"):  # pandas 3: any Arrow stream
        return "pandas.DataFrame.from_arrow(frame)"
    return "pandas.api.interchange.from_dataframe(frame) or frame.to_pandas()"


@dataclass(frozen=True)
class Encoding:
    """How one side's keys map to words: 32-bit words = key - base for keys in base ..
    base + span; with `wide`, the keys themselves, for the tables of 64-bit keys. `unsigned`:
    the side's keys were read as uint64, which `base` is one of.
    """

    base: int
    span: int
    wide: bool = False
    unsigned: bool = False


def encoding_of(column, operation):
    """The encoding of a column's present keys: 32-bit words where they span at most 2**32
    values, the keys themselves otherwise. `operation` is kept for the callers' messages."""
    present = column.present()
    unsigned = column.values.dtype == np.uint64
    if present.size == 0:
        return Encoding(0, 0, unsigned=unsigned)
    low, high = int(present.min()), int(present.max())
    span = high - low
    if span > MAX_WORD:
        return Encoding(0, span, wide=True, unsigned=unsigned)
    return Encoding(low, span, unsigned=unsigned)


def encode(column, encoding):
    """The column's keys as the words of `encoding`, and a bool mask of the keys outside its
    span (None when there are none), which no table of that encoding holds. Missing keys and
    keys outside the span get word 0: the caller masks them. Wide encodings give the keys
    themselves (int64 or uint64), which the tables of 64-bit keys take whole: none is outside."""
    if encoding.wide:
        return column.values, None
    # Unsigned arithmetic wraps where int64 would overflow; a key lies in the span exactly when
    # its wrapped distance from the base does. Large columns are encoded on several threads.
    values = column.values.view(np.uint64)
    base, span = np.uint64(encoding.base % 2**64), np.uint64(encoding.span)
    # Keys read in the other signedness than the base's: the ones whose bits alias a key of
    # the span (a negative key beside uint64 keys above 2**63, or such a key beside int64
    # keys) lie outside it.
    aliased = None
    if column.values.dtype == np.int64 and encoding.unsigned:
        aliased = column.values < 0
    elif column.values.dtype == np.uint64 and not encoding.unsigned:
        aliased = column.values > np.uint64(_INT64_MAX)
    words = np.empty(values.size, dtype=np.uint32)
    outside = np.empty(values.size, dtype=bool)

    def work(start, stop):
        offsets = values[start:stop] - base if base else values[start:stop]
        np.greater(offsets, span, out=outside[start:stop])
        words[start:stop] = offsets

    _gather.in_chunks(values.size, work)
    if aliased is not None:
        outside |= aliased
    if column.na is not None:
        outside &= ~column.na
        words[column.na] = 0
    if not outside.any():
        return words, None
    words[outside] = 0
    return words, outside


def decode(words, encoding):
    """The keys of words of `encoding` (uint64 where its side's keys were read as uint64,
    int64 otherwise)."""
    dtype = np.uint64 if encoding.unsigned else np.int64
    if encoding.wide:
        return words.astype(dtype, copy=False)
    return words.astype(dtype) + dtype(encoding.base)


# The combined word of several key columns stays within what one compacting table holds.
_WORDS = MAX_WORD + 1


def combine(left, right=None, operation="merge"):
    """Several key columns as one: ``(left_word, right_word)``, KeyColumns of int64 words with
    no missing values, equal exactly where the rows' keys are all equal (a missing key equal to
    a missing one, as pandas has them in merges and in groups of ``dropna=False``).

    Each column is factorized (both sides together, so that their codes agree) to dense codes
    in key order, a missing key coded after every present one; the codes are combined in mixed
    radix, first column most significant, so the words sort as the rows' keys sort
    (lexicographically, missing keys last within each column). Where the product of the
    columns' ranges fits 64 bits, the codes are the keys' distances from their column's least
    key, with no factorize (`_packed`); otherwise, when the product of the radices would pass
    2**32 the words so far are factorized again (sorted) into dense codes first; a
    step whose two factors alone pass it is made dense by sorting. `right` is None for one frame
    (a group-by); its word is then None.
    """
    count = len(left[0])
    names = tuple(column.name for column in left)
    packed = _packed(left, right)
    if packed is not None:
        left_words, right_words = packed
        left_word = KeyColumn(names, left_words, None, left_words.dtype)
        if right is None:
            return left_word, None
        right_names = tuple(c.name for c in right)
        return left_word, KeyColumn(right_names, right_words, None, right_words.dtype)
    words, radix = None, 1
    for position, column in enumerate(left):
        if right is not None:
            column = _joined(column, right[position])
        codes, size = _dense_codes(column, operation)
        if words is None:
            words, radix = codes, size
            continue
        if radix * size > _WORDS:
            words, radix = _densify(words)
        if radix * size > _WORDS:
            wide = words.astype(np.uint64) * np.uint64(size) + codes.astype(np.uint64)
            distinct, words = np.unique(wide, return_inverse=True)
            words, radix = words.astype(np.int64).reshape(-1), distinct.size
        else:
            words = words * size + codes
            radix *= size
    dtype = np.dtype(np.int64)
    left_word = KeyColumn(names, words[:count], None, dtype)
    if right is None:
        return left_word, None
    return left_word, KeyColumn(tuple(c.name for c in right), words[count:], None, dtype)


# The product of the columns' ranges that one 64-bit word holds; int64 words up to _SIGNED.
_PACKED = 2**64
_SIGNED = 2**63


def _packed(left, right):
    """The words of `combine` made without a factorize, where every column's keys are exact
    words (no hashes) and the product of their ranges (greatest - least + 1 over both sides,
    one more for a missing key) is at most 2**64: each row's word is the sum of its keys'
    distances from their column's least key times the product of the later columns' ranges
    (a missing key at the top of its range). ``(left_words, right_words)`` (right_words None
    without `right`): int64 where the product is at most 2**63, uint64 above; None where this
    does not apply."""
    sides = [left] if right is None else [left, right]
    lows, sizes, product = [], [], 1
    for position in range(len(left)):
        columns = [side[position] for side in sides]
        if any(c.key is not None and c.key.hashed for c in columns):
            return None
        if len({c.values.dtype for c in columns}) > 1:
            return None
        bounds = [bounds_of(c) for c in columns]
        bounds = [b for b in bounds if b is not None]
        low = min((b[0] for b in bounds), default=0)
        high = max((b[1] for b in bounds), default=-1)
        size = high - low + 1 + any(c.na is not None for c in columns)
        size = max(size, 1)
        product *= size
        if product > _PACKED:
            return None
        lows.append(low)
        sizes.append(size)
    dtype = np.dtype(np.int64) if product <= _SIGNED else np.dtype(np.uint64)
    out = []
    for side in sides:
        words = np.zeros(len(side[0]), dtype=np.uint64)
        for column, low, size in zip(side, lows, sizes):
            _add_distances(words, column, low, size)
        out.append(words.view(dtype))
    return out[0], (out[1] if right is not None else None)


def bounds_of(column):
    """(least, greatest) of a column's present keys as ints, None when none is present."""
    values = column.values
    if column.na is None:
        return (int(values.min()), int(values.max())) if values.size else None
    present = ~column.na
    if not present.any():
        return None
    info = np.iinfo(values.dtype)
    return (
        int(values.min(where=present, initial=info.max)),
        int(values.max(where=present, initial=info.min)),
    )


def _add_distances(words, column, low, size):
    """words = words * size + (each key's distance from `low`; size - 1 where it is missing),
    in wrapping uint64 arithmetic (the result fits: the caller checked the product)."""
    values = column.values.view(np.uint64)
    base, radix = np.uint64(low % 2**64), np.uint64(size % 2**64)
    top = np.uint64((size - 1) % 2**64)
    na = column.na

    def work(start, stop):
        chunk = words[start:stop]
        chunk *= radix
        distances = values[start:stop] - base
        if na is not None:
            distances[na[start:stop]] = top
        chunk += distances

    _gather.in_chunks(words.size, work)


def _joined(left, right):
    """Two key columns as one, the left rows first."""
    na = None
    if left.na is not None or right.na is not None:
        na = np.concatenate(
            [
                left.na if left.na is not None else np.zeros(len(left), bool),
                right.na if right.na is not None else np.zeros(len(right), bool),
            ]
        )
    return KeyColumn(left.name, np.concatenate([left.values, right.values]), na, left.dtype)


def _dense_codes(column, operation):
    """int64 codes of a key column in key order, missing keys after all present ones, and the
    number of codes."""
    from .factorize import factorize

    words, _ = encode(column, encoding_of(column, operation))
    if column.na is None:
        codes, uniques = factorize(words, sort=True)
        return codes.astype(np.int64, copy=False), uniques.size
    codes = np.empty(len(column), dtype=np.int64)
    present = ~column.na
    present_codes, uniques = factorize(words[present], sort=True)
    codes[present] = present_codes
    codes[column.na] = uniques.size
    return codes, uniques.size + 1


def _densify(words):
    """Words below 2**32 as dense codes in the same order, and their number."""
    from .factorize import factorize

    codes, uniques = factorize(words.astype(np.uint32), sort=True)
    return codes.astype(np.int64, copy=False), uniques.size
