"""Keys of every dtype as exact integer words, and their equality.

The tables hold integers. This module turns any key column into integer words and answers
which keys are equal, so that factorize, merge and group-by follow no dtype rules of their own:

- Fixed-width keys become int64 words exactly, without hashing, in the keys' order:
  integers (uint64 as uint64), bools (0, 1), floats of every width (the float64 bit pattern
  made order-preserving, -0.0 taken as 0.0, NaN missing), datetime64 / timedelta64 of every
  unit and tz-aware datetimes (their int64 ticks, UTC for tz-aware; NaT missing),
  categoricals (their codes, in category order; -1 missing), and pandas' nullable and
  Arrow-backed arrays of those (NA missing).
- Strings (object arrays of str, pandas' ``str`` and ``string`` dtypes of either storage,
  Arrow string and large_string) become a 64-bit hash of each string's UTF-8 bytes, computed in
  C++ (``_core.Strings``). A hash is not a key: equal hashes are checked against the strings
  themselves, and a group of hashes that holds several strings is split (`exact_codes`), so a
  collision never groups or joins two different keys. A merge ranks the strings of both sides
  together (`common`) into exact words in string order.

Results are rebuilt from the column itself (its values taken at the first row of each key),
so they keep the column's dtype, time zone and categories.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _core

_SIGN = np.int64(0x7FFFFFFFFFFFFFFF)


@dataclass(frozen=True)
class Words:
    """A key column's words and what they mean.

    ``domain`` says which words compare: ``("int",)``, ``("uint64",)``, ``("bool",)``,
    ``("float",)``, ``("datetime", unit, aware)``, ``("timedelta", unit)``,
    ``("category", dtype)``, ``("string",)`` (hashes: `strings` holds the strings) and
    ``("rank",)`` (strings ranked with another column's). ``array`` holds the column's values
    (a NumPy array or a pandas extension array) from which keys are rebuilt by position."""

    words: np.ndarray  # int64 (uint64 for the uint64 domain); 0 where missing
    na: np.ndarray | None  # bool, None when no key is missing
    domain: tuple
    array: Any
    strings: Any = None  # _core.Strings of a string column

    @property
    def hashed(self) -> bool:
        return self.strings is not None


class KeyTypeError(TypeError):
    """A key column of a dtype the key layer does not take."""


def is_integer_input(keys: Any) -> bool:
    """Whether factorize's integer path takes `keys` as they are: NumPy integer arrays (and
    what NumPy makes integers of), pandas' nullable integer arrays, Series and Index."""
    dtype = getattr(keys, "dtype", None)
    if dtype is None:
        if isinstance(keys, (list, tuple)):
            dtype = np.asarray(keys).dtype if len(keys) else np.dtype(np.int64)
        else:
            return True  # a scalar or an object: the integer path refuses it as it always has
    if isinstance(dtype, np.dtype):
        return dtype.kind in "iu"
    import pandas as pd

    return isinstance(dtype, pd.core.dtypes.dtypes.BaseMaskedDtype) and dtype.kind in "iu"


def words_of(values: Any, name: Any = None, operation: str = "factorize") -> Words:
    """The words of a Series, Index, array or list of keys; `KeyTypeError` naming `name` for
    a dtype that has none."""
    import pandas as pd

    if isinstance(values, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(values)
        return _with_missing(words_of(np.ma.getdata(values), name, operation), mask)
    if isinstance(values, (pd.Series, pd.Index)):
        array = values.array
        if isinstance(array, pd.arrays.NumpyExtensionArray):
            array = array.to_numpy()
    elif isinstance(values, (np.ndarray, pd.api.extensions.ExtensionArray)):
        array = values
    else:
        array = np.asarray(values)
        if array.dtype.kind in "US":
            array = array.astype(object)
    if isinstance(array, np.ndarray) and array.dtype.kind in "US":
        array = array.astype(object)
    dtype = array.dtype
    if isinstance(dtype, np.dtype):
        return _numpy_words(array, array, name, operation)
    if isinstance(dtype, pd.CategoricalDtype):
        codes = np.asarray(array.codes)
        na = codes < 0
        return Words(codes.astype(np.int64), na if na.any() else None, ("category", dtype), array)
    if isinstance(dtype, pd.DatetimeTZDtype):
        ticks = array._ndarray  # UTC datetime64 of the dtype's unit
        return _numpy_words(ticks, array, name, operation, aware=True)
    if isinstance(dtype, pd.StringDtype):
        if dtype.storage == "python":
            return _object_strings(np.asarray(array._ndarray, dtype=object), array, name)
        return _arrow_strings(array._pa_array, array)
    data, mask = getattr(array, "_data", None), getattr(array, "_mask", None)
    if isinstance(data, np.ndarray) and isinstance(mask, np.ndarray):  # nullable
        words = _numpy_words(data, array, name, operation)
        return _with_missing(words, mask)
    if isinstance(dtype, pd.ArrowDtype):
        return _arrow_words(array, name, operation)
    raise KeyTypeError(_refusal(name, dtype, operation))


def _refusal(name, dtype, operation):
    what = "keys" if name is None else f"key column {name!r}"
    return (
        f"orza_hash.{operation}: {what} of dtype {dtype} are not taken; keys are integers, "
        "bools, floats, datetimes, timedeltas, categoricals or strings (NumPy, nullable or "
        "Arrow-backed)"
    )


def _with_missing(words: Words, na: np.ndarray | None) -> Words:
    if na is None or not na.any():
        return words
    na = na if words.na is None else (na | words.na)
    values = words.words.copy()
    values[na] = 0
    return Words(values, na, words.domain, words.array, words.strings)


def float_words(values: np.ndarray) -> np.ndarray:
    """Order-preserving int64 words of floats (NaN: arbitrary): -0.0 as 0.0; a negative
    float's bits but the sign flipped, so that larger magnitudes give smaller words."""
    bits = (values.astype(np.float64) + 0.0).view(np.int64)  # -0.0 + 0.0 is 0.0
    return np.where(bits < 0, bits ^ _SIGN, bits)


def _numpy_words(data, array, name, operation, aware=False):
    kind = data.dtype.kind
    if kind in "iu":
        if data.dtype == np.uint64:
            return Words(data, None, ("uint64",), array)
        return Words(data.astype(np.int64, copy=False), None, ("int",), array)
    if kind == "b":
        return Words(data.astype(np.int64), None, ("bool",), array)
    if kind == "f":
        na = np.isnan(data)
        words = float_words(data)
        if na.any():
            words[na] = 0
            return Words(words, na, ("float",), array)
        return Words(words, None, ("float",), array)
    if kind in "mM":
        unit = np.datetime_data(data.dtype)[0]
        words = data.view(np.int64)
        na = words == np.iinfo(np.int64).min  # NaT
        domain = ("datetime", unit, aware) if kind == "M" else ("timedelta", unit)
        if na.any():
            words = np.where(na, 0, words)
            return Words(words, na, domain, array)
        return Words(words, None, domain, array)
    if kind == "O":
        return _object_words(data, array, name, operation)
    raise KeyTypeError(_refusal(name, data.dtype, operation))


def _object_words(data, array, name, operation):
    """Object arrays: strings (or all missing) are hashed; bools and integers are words."""
    import pandas as pd

    inferred = pd.api.types.infer_dtype(data, skipna=True)
    if inferred in ("string", "empty"):
        return _object_strings(np.ascontiguousarray(data), array, name)
    na = np.asarray(pd.isna(data))
    if inferred in ("boolean", "integer"):
        filled = np.where(na, 0, data)
        if inferred == "boolean":
            return _with_missing(Words(filled.astype(np.int64), None, ("bool",), array), na)
        try:
            words = filled.astype(np.int64)
        except OverflowError:
            raise KeyTypeError(_refusal(name, "object (integers beyond int64)", operation))
        return _with_missing(Words(words, None, ("int",), array), na)
    what = "keys" if name is None else f"key column {name!r}"
    raise KeyTypeError(
        f"orza_hash.{operation}: {what} of dtype object hold {inferred} values; object keys "
        "must be strings (or bools or integers), with None or NaN for missing ones"
    )


def _object_strings(data, array, name):
    import pandas as pd

    na = np.asarray(pd.isna(data))
    strings = _core.Strings.objects(data)
    words = strings.hash(na if na.any() else None).view(np.int64)
    return Words(words, na if na.any() else None, ("string",), array, strings)


def _arrow_strings(chunked, array):
    """Arrow string / large_string arrays: hashed over their offsets and data buffers."""
    import pyarrow as pa

    combined = chunked.combine_chunks() if isinstance(chunked, pa.ChunkedArray) else chunked
    if pa.types.is_string_view(combined.type):
        combined = combined.cast(pa.large_string())
    wide = pa.types.is_large_string(combined.type)
    buffers = combined.buffers()
    offset_type = np.int64 if wide else np.int32
    count = len(combined)
    if buffers[1] is None:
        offsets = np.zeros(count + 1, dtype=offset_type)
    else:
        offsets = np.frombuffer(buffers[1], dtype=offset_type)[
            combined.offset : combined.offset + count + 1
        ]
    data = np.frombuffer(buffers[2], dtype=np.uint8) if buffers[2] is not None else np.empty(
        0, np.uint8
    )
    na = None
    if combined.null_count:
        na = np.asarray(combined.is_null().to_numpy(zero_copy_only=False))
    strings = _core.Strings.arrow(offsets, data)
    words = strings.hash(na).view(np.int64)
    return Words(words, na, ("string",), array, strings)


def _arrow_words(array, name, operation):
    """Arrow-backed arrays of numbers, bools, timestamps and durations, and Arrow strings."""
    import pyarrow as pa
    import pyarrow.compute as pc

    chunked = array._pa_array
    kind = chunked.type
    if pa.types.is_string(kind) or pa.types.is_large_string(kind) or pa.types.is_string_view(
        kind
    ):
        return _arrow_strings(chunked, array)
    na = None
    if chunked.null_count:
        na = np.asarray(chunked.is_null().to_numpy(zero_copy_only=False))
    if pa.types.is_timestamp(kind) or pa.types.is_duration(kind):
        ticks = pc.fill_null(chunked.cast(pa.int64()), 0).to_numpy()
        unit = kind.unit
        if pa.types.is_timestamp(kind):
            domain = ("datetime", unit, kind.tz is not None)
        else:
            domain = ("timedelta", unit)
        return _with_missing(Words(ticks.astype(np.int64), None, domain, array), na)
    if pa.types.is_integer(kind) or pa.types.is_floating(kind) or pa.types.is_boolean(kind):
        zero = False if pa.types.is_boolean(kind) else 0
        data = pc.fill_null(chunked, pa.scalar(zero, kind)).to_numpy()
        return _with_missing(_numpy_words(np.asarray(data), array, name, operation), na)
    raise KeyTypeError(_refusal(name, array.dtype, operation))


# Codes -------------------------------------------------------------------------------------


def exact_codes(words: Words, **table: Any) -> tuple[np.ndarray, int]:
    """int64 codes of the keys in order of first appearance (-1: missing) and their number,
    from a compacting table of the words; hashed keys are checked against the strings."""
    from .factorize import factorize

    present = words.words if words.na is None else words.words[~words.na]
    if present.size == 0:
        return np.full(words.words.size, -1, dtype=np.int64), 0
    # Words less the smallest one: keys that span fewer than 2**32 values take 32-bit tables.
    low, high = present.min(), present.max()
    offsets = (words.words - low).view(np.uint64)  # wraps where the difference passes int64
    if int(high) - int(low) < 0xFFFFFFFF:
        offsets = offsets.astype(np.uint32)
    keys = offsets if words.na is None else np.ma.MaskedArray(offsets, mask=words.na)
    codes, uniques = factorize(keys, **table)
    codes = np.asarray(codes, dtype=np.int64)
    count = len(uniques)
    if words.strings is not None:
        codes, count = words.strings.split(codes, count)
    return codes, count


def first_rows(codes: np.ndarray, count: int) -> np.ndarray:
    """The row of each code's first element, for codes in order of first appearance."""
    if count == 0:
        return np.empty(0, dtype=np.int64)
    seen = np.maximum.accumulate(codes)
    rise = np.empty(seen.size, dtype=bool)
    rise[0] = seen[0] >= 0
    np.greater(seen[1:], seen[:-1], out=rise[1:])
    return np.flatnonzero(rise)


def key_order(words: Words, rows: np.ndarray) -> np.ndarray:
    """The order of the distinct keys at `rows` (none missing) by key: by their words, or by the
    strings for hashed keys."""
    if not words.hashed:
        return np.argsort(words.words[rows], kind="stable")
    return np.asarray(_take(words.array, rows).argsort(), dtype=np.int64) if rows.size else rows


def _take(array: Any, rows: np.ndarray) -> Any:
    """array[rows] as an array of the same kind (rows may be -1: missing there)."""
    import pandas as pd

    if isinstance(array, np.ndarray):
        if rows.size and rows.min() < 0:
            return pd.api.extensions.take(array, rows, allow_fill=True)
        return array[rows]
    return array.take(rows, allow_fill=True)


def factorize(
    keys: Any, sort: bool, use_na_sentinel: bool, code_dtype: Any, **table: Any
) -> tuple:
    """``pandas.factorize(keys, sort, use_na_sentinel)`` for keys of any dtype the key layer
    takes: the codes from `exact_codes`, the uniques taken from the keys themselves in the
    container pandas gives (an Index for a Series or an Index, an array of the same kind
    otherwise)."""
    import pandas as pd

    words = words_of(keys)
    codes, count = exact_codes(words, **table)
    first = first_rows(codes, count)
    if sort and count:
        order = key_order(words, first)
        labels = np.empty(count, dtype=np.int64)
        labels[order] = np.arange(count, dtype=np.int64)
        codes = np.where(codes >= 0, labels[np.maximum(codes, 0)], -1)
        first = first[order]
    if not use_na_sentinel and words.na is not None and words.na.any():
        missing_at = int(np.argmax(words.na))
        # The missing key's code: last when sorted, else in order of first appearance.
        code = count if sort else int(codes[:missing_at].max(initial=-1)) + 1
        codes = np.where(codes >= code, codes + 1, codes)
        codes[words.na] = code
        first = np.insert(first, code, missing_at)
    uniques = _take(words.array, first)
    if isinstance(keys, (pd.Series, pd.Index)):
        uniques = pd.Index(uniques, dtype=uniques.dtype, copy=False)
    return codes.astype(code_dtype, copy=False), uniques
