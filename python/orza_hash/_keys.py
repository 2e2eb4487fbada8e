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
  together (`common`) into exact words in string order where the result follows key order
  (outer joins, `sort`); elsewhere it gives them exact codes in order of first appearance
  over both sides, which needs no sort of the strings.

Results are rebuilt from the column itself (its values taken at the first row of each key),
so they keep the column's dtype, time zone and categories.
"""

from __future__ import annotations

import dataclasses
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
    ``("category", dtype)``, ``("string",)`` (hashes: `strings` holds the strings),
    ``("rank",)`` (strings ranked with another column's) and ``("code",)`` (strings as exact
    codes, equal across the columns coded together but in no key order). ``array`` holds the
    column's values (a NumPy array or a pandas extension array) from which keys are rebuilt by
    position."""

    words: np.ndarray  # int64 (uint64 for the uint64 domain); 0 where missing
    na: np.ndarray | None  # bool, None when no key is missing
    domain: tuple
    array: Any
    strings: Any = None  # _core.Strings of a string column
    cast: Any = None  # the dtype pandas.merge casts a left key column to against the right one
    # Missing keys come first in a merge's key order (NaT and categorical code -1 are pandas'
    # smallest keys there), last otherwise.
    na_first: bool = False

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


def from_arrow(keys: Any) -> Any:
    """A pyarrow Array or ChunkedArray as pandas' array of its Arrow type
    (``pandas.array(keys, dtype=pandas.ArrowDtype(keys.type))``); anything else as it is."""
    if type(keys).__module__.startswith("pyarrow"):
        import pandas as pd
        import pyarrow as pa

        if isinstance(keys, (pa.Array, pa.ChunkedArray)):
            return pd.array(keys, dtype=pd.ArrowDtype(keys.type))
    return keys


def words_of(values: Any, name: Any = None, operation: str = "factorize") -> Words:
    """The words of a Series, Index, array or list of keys; `KeyTypeError` naming `name` for
    a dtype that has none."""
    import pandas as pd

    if isinstance(values, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(values)
        return _with_missing(words_of(np.ma.getdata(values), name, operation), mask)
    if isinstance(values, (pd.Series, pd.Index)):
        array = values.array
        if type(array) is pd.arrays.NumpyExtensionArray:
            array = array.to_numpy()
    elif type(values) is pd.arrays.NumpyExtensionArray:
        words = words_of(values.to_numpy(), name, operation)
        return dataclasses.replace(words, array=values)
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
        domain = ("category", dtype)
        return Words(
            codes.astype(np.int64), na if na.any() else None, domain, array, None, None, True
        )
    if isinstance(dtype, pd.DatetimeTZDtype):
        ticks = array._ndarray  # UTC datetime64 of the dtype's unit
        return _numpy_words(ticks, array, name, operation, aware=True)
    if isinstance(dtype, pd.StringDtype):
        if dtype.storage == "python":
            data = np.ascontiguousarray(array._ndarray, dtype=object)
            return _object_strings(data, array, name)
        return _arrow_strings(array._pa_array, array)
    data, mask = getattr(array, "_data", None), getattr(array, "_mask", None)
    if isinstance(data, np.ndarray) and isinstance(mask, np.ndarray):  # nullable
        words = _numpy_words(data, array, name, operation)
        return _with_missing(words, mask)
    if isinstance(dtype, pd.ArrowDtype):
        return _arrow_words(array, name, operation)
    raise KeyTypeError(_refusal(name, dtype, operation))


def _refusal(name, dtype, operation):
    what = "keys have" if name is None else f"key column {name!r} has"
    return (
        f"orza_hash.{operation}: {what} dtype {dtype}, which is not taken as keys: keys are "
        "integers, bools, floats, datetimes, timedeltas, categoricals or strings (NumPy, "
        "nullable or Arrow-backed)"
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
            return Words(words, na, domain, array, None, None, True)
        return Words(words, None, domain, array, None, None, True)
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
    what = "a key column" if name is None else f"key column {name!r}"
    raise KeyTypeError(
        f"orza_hash.{operation}: {what} of dtype object holds {inferred} values; object keys "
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
    if _is_string_view(combined.type):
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
    data = (
        np.frombuffer(buffers[2], dtype=np.uint8)
        if buffers[2] is not None
        else np.empty(0, np.uint8)
    )
    na = None
    if combined.null_count:
        na = np.asarray(combined.is_null().to_numpy(zero_copy_only=False))
    strings = _core.Strings.arrow(offsets, data)
    words = strings.hash(na).view(np.int64)
    return Words(words, na, ("string",), array, strings)


def _sortable(array: Any) -> Any:
    """An Arrow-backed array in a type pyarrow sorts: a dictionary array as its values, string
    views as large strings; any other array as it is."""
    import pyarrow as pa

    kind = getattr(getattr(array, "dtype", None), "pyarrow_dtype", None)
    if kind is not None and pa.types.is_dictionary(kind):
        array, kind = from_arrow(array._pa_array.cast(kind.value_type)), kind.value_type
    if kind is not None and _is_string_view(kind):
        return from_arrow(array._pa_array.cast(pa.large_string()))
    return array


def _arrow_words(array, name, operation):
    """Arrow-backed arrays of numbers, bools, timestamps and durations, and Arrow strings."""
    import pyarrow as pa
    import pyarrow.compute as pc

    chunked = array._pa_array
    kind = chunked.type
    if pa.types.is_dictionary(kind) and operation == "factorize":
        # Keys are the dictionary's values (an unused or repeated entry is no key of its own);
        # results are taken from the dictionary array itself, so they keep its type.
        decoded = from_arrow(chunked.cast(kind.value_type))
        return dataclasses.replace(_arrow_words(decoded, name, operation), array=array)
    if pa.types.is_string(kind) or pa.types.is_large_string(kind) or _is_string_view(kind):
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
        data = np.asarray(pc.fill_null(chunked, pa.scalar(zero, kind)).to_numpy())
        if pa.types.is_floating(kind) and _holds_nan_or_negative_zero(data, na):
            return _arrow_float_words(data, na, array, name, operation)
        return _with_missing(_numpy_words(data, array, name, operation), na)
    raise KeyTypeError(_refusal(name, array.dtype, operation))


def _holds_nan_or_negative_zero(data: np.ndarray, na: np.ndarray | None) -> bool:
    present = data if na is None else data[~na]
    return bool(np.isnan(present).any() or np.signbit(present[present == 0]).any())


def _arrow_float_words(data, na, array, name, operation):
    """Arrow floats as pandas has them: null is the missing key, NaN a key of its own, and
    -0.0 a key apart from 0.0. Their words are the float64 bits (one NaN for every NaN), in
    the domain ``("arrow float",)``, which only factorize takes so far: merge, group-by and the
    tables would take NaN as missing and -0.0 as 0.0, unlike pandas, and refuse them instead."""
    if operation != "factorize":
        what = "keys hold" if name is None else f"key column {name!r} holds"
        raise KeyTypeError(
            f"orza_hash.{operation}: {what} Arrow floats with NaN or -0.0, which pandas keeps "
            "apart from null and 0.0; orza_hash.factorize takes them, this operation not yet "
            "(fill or cast them first, e.g. to float64 where NaN is missing)"
        )
    values = np.where(np.isnan(data), np.nan, data.astype(np.float64))
    return _with_missing(Words(values.view(np.int64), None, ("arrow float",), array), na)


# Codes -------------------------------------------------------------------------------------


def exact_codes(words: Words, more: Any = None, **table: Any) -> tuple[np.ndarray, int]:
    """int64 codes of the keys in order of first appearance (-1: missing) and their number,
    from a compacting table of the words; hashed keys are checked against the strings (those
    of `words`, then those of `more` for words of two columns one after the other)."""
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
        codes, count = words.strings.split(codes, count, more)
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
    if words.domain == ("arrow float",):  # by value: NaN last, -0.0 and 0.0 as they come
        return np.argsort(words.words[rows].view(np.float64), kind="stable")
    if not words.hashed:
        return np.argsort(words.words[rows], kind="stable")
    if not rows.size:
        return rows
    return np.asarray(_sortable(_take(words.array, rows)).argsort(), dtype=np.int64)


def _take(array: Any, rows: np.ndarray) -> Any:
    """array[rows] as an array of the same kind (rows may be -1: missing there)."""
    import pandas as pd

    if isinstance(array, np.ndarray):
        if rows.size and rows.min() < 0:
            return pd.api.extensions.take(array, rows, allow_fill=True)
        return array[rows]
    kind = getattr(array.dtype, "pyarrow_dtype", None)
    if kind is not None and _is_string_view(kind):  # pyarrow has no take of string views
        wide = from_arrow(array._pa_array.cast("large_string")).take(rows, allow_fill=True)
        return from_arrow(wide._pa_array.cast(kind))
    return array.take(rows, allow_fill=True)


def _is_string_view(kind: Any) -> bool:
    import pyarrow as pa

    return hasattr(pa.types, "is_string_view") and pa.types.is_string_view(kind)


def factorize(keys: Any, sort: bool, use_na_sentinel: bool, code_dtype: Any, **table: Any) -> tuple:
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


# Key columns of frames (merge and group-by) ------------------------------------------------


def key_column(column: Any, name: Any, operation: str) -> Any:
    """A Series of keys of any dtype but the integers as a KeyColumn of its words."""
    from ._key_columns import KeyColumn

    words = words_of(column, name, operation)
    return KeyColumn(name, _signed(words.words), words.na, column.dtype, words)


def _signed(words: np.ndarray) -> np.ndarray:
    """int64 words (uint64 ones shifted by 2**63, so that they keep their order)."""
    if words.dtype == np.uint64:
        return (words ^ np.uint64(2**63)).view(np.int64)
    return words


def _words_of_column(column: Any) -> Words:
    """The Words of a KeyColumn (an integer one made of its values)."""
    if column.key is not None:
        return column.key
    dtype = column.dtype
    unsigned = np.dtype(getattr(dtype, "numpy_dtype", dtype)) == np.uint64
    domain = ("uint64",) if unsigned else ("int",)
    return Words(column.values, column.na, domain, None)


_NUMBERS = ("int", "uint64", "bool", "float")


def common(
    left: list,
    right: list | None,
    operation: str = "merge",
    check: bool = True,
    ordered: bool = True,
) -> tuple[list, Any]:
    """The key columns of the two sides of a merge in words that compare across the sides
    (with `right` None, one side's columns, for a group-by: their strings ranked into exact
    words in string order, everything else as it is).

    Keys of different dtypes are first checked by pandas' own merge rules (so its errors and
    warnings are given as pandas gives them); then the words of each pair are made alike:
    numbers of different kinds in the dtype pandas compares them in (float64 when either is a
    float or one is uint64 and the other signed), datetimes and timedeltas at the finer unit,
    categoricals of other categories by their values, and strings ranked together (exact words
    in string order, so that no hash is left to collide). `check` False skips pandas' checks,
    for keys that pandas' merge operation has checked and cast already. `ordered` False gives
    strings exact codes in order of first appearance instead of ranks (no sort of the
    strings), for merges and group-bys whose result does not follow key order."""
    exact = _ranked_one if ordered else _coded_one
    if right is None:
        return [_rewritten(c, exact(c.key)) if _hashed(c) else c for c in left], None
    out_left, out_right = [], []
    for left_column, right_column in zip(left, right):
        if (
            left_column.key is None
            and right_column.key is None
            and left_column.dtype == (right_column.dtype)
        ):
            out_left.append(left_column)
            out_right.append(right_column)
            continue
        cast = None
        if check and left_column.dtype != right_column.dtype:
            cast = _check_as_pandas(left_column, right_column)
        lw, rw = _alike(
            _words_of_column(left_column), _words_of_column(right_column), operation, ordered
        )
        lw = dataclasses.replace(lw, cast=cast)
        if lw.na_first and rw.na_first and (lw.na is not None or rw.na is not None):
            below = _below_every_key(lw, rw)
            lw, rw = _missing_as(lw, below), _missing_as(rw, below)
        out_left.append(_rewritten(left_column, lw))
        out_right.append(_rewritten(right_column, rw))
    return out_left, out_right


def _below_every_key(*columns: Words) -> int:
    """A word just below every present key of the columns (NaT's and code -1's place)."""
    lows = [int((w.words if w.na is None else w.words[~w.na]).min(initial=2**62)) for w in columns]
    return max(min(lows) - 1, -(2**63))


def _missing_as(words: Words, word: int) -> Words:
    """Missing keys as `word`: they match one another, as in pandas, and come first in key
    order, where pandas puts NaT and categorical NaN."""
    if words.na is None:
        return words
    values = words.words.copy()
    values[words.na] = word
    return dataclasses.replace(words, words=values, na=None)


def _rewritten(column: Any, words: Words) -> Any:
    from ._key_columns import KeyColumn

    if column.key is None and words.words is column.values and words.cast is None:
        return column
    return KeyColumn(column.name, _signed(words.words), words.na, column.dtype, words)


def _array_of(column: Any) -> Any:
    """The keys of a KeyColumn as pandas holds them."""
    import pandas as pd

    if column.key is not None:
        return column.key.array
    dtype = column.dtype
    if isinstance(dtype, np.dtype):
        return column.values.astype(dtype)
    array = pd.array(column.values.astype(dtype.numpy_dtype), dtype=dtype)
    if column.na is not None:
        array[column.na] = pd.NA
    return array


def _check_as_pandas(left_column: Any, right_column: Any) -> Any:
    """Raises (or warns) as pandas.merge does for keys of these two dtypes and values; else the
    dtype pandas casts the left key column to (None: kept as it is)."""
    import pandas as pd
    from pandas.core.reshape.merge import _MergeOperation

    name = left_column.name if not isinstance(left_column.name, tuple) else "key"
    frames = []
    for column in (left_column, right_column):
        array = _array_of(column)
        frames.append(pd.DataFrame({name: pd.Series(array, dtype=array.dtype, copy=False)}))
    left, right = frames
    cast = _MergeOperation(left, right, on=name).left[name].dtype
    return cast if cast != left[name].dtype else None


def _alike(
    left: Words, right: Words, operation: str, ordered: bool = True
) -> tuple[Words, Words]:
    """Two columns' Words in one domain (module docstring of `common`; `ordered` as there)."""
    if left.words.size == 0 or right.words.size == 0:  # no pair to compare: any words do
        exact = _ranked_one if ordered else _coded_one
        left = exact(left) if left.hashed else left
        right = exact(right) if right.hashed else right
        domain = (left if left.words.size else right).domain
        return _relabelled(left, domain), _relabelled(right, domain)
    categories = left.domain[0] == "category" or right.domain[0] == "category"
    if left.domain == right.domain and not left.hashed and not categories:
        return left, right
    if categories:
        if left.domain[0] == right.domain[0] == "category" and _permuted(left, right):
            return left, _recoded(right, left)
        # Other categories: pandas joins the categories' values (it casts the keys to them).
        return _alike(_expanded(left), _expanded(right), operation, ordered)
    kinds = left.domain[0], right.domain[0]
    if kinds[0] in _NUMBERS and kinds[1] in _NUMBERS:
        if "float" in kinds or set(kinds) == {"int", "uint64"}:
            return _as_float(left), _as_float(right)
        if "uint64" in kinds:  # with bools (0, 1): both unsigned
            return _as_uint64(left), _as_uint64(right)
        # ints and bools: pandas compares them as objects (True == 1)
        return _relabelled(left, ("int",)), _relabelled(right, ("int",))
    if kinds[0] == kinds[1] and kinds[0] in ("datetime", "timedelta"):
        if kinds[0] == "datetime" and left.domain[2] != right.domain[2]:
            raise KeyTypeError(f"orza_hash.{operation}: key columns of tz-aware and naive times")
        finer = max(left.domain[1], right.domain[1], key=_TICKS_PER_SECOND.__getitem__)
        return _in_unit(left, finer), _in_unit(right, finer)
    if kinds == ("string", "string"):
        return _ranked(left, right) if ordered else _coded(left, right)
    if {kinds[0], kinds[1]} <= {"string", *_NUMBERS}:
        return _apart(left, right)
    raise KeyTypeError(
        f"orza_hash.{operation}: key columns of {_describe(left)} and {_describe(right)} are "
        "not joined by orza_hash yet (pandas.merge joins them as Python objects)"
    )


def _relabelled(words: Words, domain: tuple) -> Words:
    if words.domain == domain:
        return words
    strings = words.strings if domain == ("string",) else None
    return Words(words.words, words.na, domain, words.array, strings)


def _apart(left: Words, right: Words) -> tuple[Words, Words]:
    """Numbers and strings, which pandas joins as Python objects, where no number equals a
    string: the strings' exact ranks placed above every number, as pandas sorts mixed keys
    (numbers first)."""
    numbers_left = right.hashed
    numbers, strings = (left, right) if numbers_left else (right, left)
    present = numbers.words if numbers.na is None else numbers.words[~numbers.na]
    top = int(present.max()) + 1 if present.size else 0
    ranked = _ranked_one(strings)
    if numbers.words.dtype == np.uint64 or top + strings.words.size >= 2**63:
        raise KeyTypeError(
            "orza_hash.merge: a key column of numbers joined with one of strings holds "
            "numbers too large to be placed apart from the strings"
        )
    ranked = dataclasses.replace(ranked, words=ranked.words + np.int64(top))
    numbers = _relabelled(numbers, ("rank",))
    return (numbers, ranked) if numbers_left else (ranked, numbers)


def _describe(words: Words) -> str:
    return f"dtype {words.array.dtype}" if words.array is not None else words.domain[0]


_TICKS_PER_SECOND = {"s": 1, "ms": 10**3, "us": 10**6, "ns": 10**9}


def _in_unit(words: Words, unit: str) -> Words:
    factor = _TICKS_PER_SECOND[unit] // _TICKS_PER_SECOND[words.domain[1]]
    if factor == 1:
        return words
    values = words.words * np.int64(factor)
    return Words(values, words.na, (words.domain[0], unit, *words.domain[2:]), words.array)


def _numbers(words: Words) -> np.ndarray:
    """The keys of a number domain as NumPy values (missing ones arbitrary)."""
    if words.domain == ("float",):
        bits = words.words
        return np.where(bits < 0, bits ^ _SIGN, bits).view(np.float64)
    return words.words


def _as_float(words: Words) -> Words:
    if words.domain == ("float",):
        return words
    values = float_words(_numbers(words).astype(np.float64))
    if words.na is not None:
        values[words.na] = 0
    return Words(values, words.na, ("float",), words.array)


def _as_uint64(words: Words) -> Words:
    values = words.words.astype(np.uint64)
    return Words(values, words.na, ("uint64",), words.array)


def _recoded(words: Words, like: Words) -> Words:
    """A categorical's codes in the categories of `like` (the same categories in another order,
    as pandas requires of two categorical keys)."""
    import pandas as pd

    mine, theirs = words.domain[1], like.domain[1]
    # Unordered dtypes of the same categories in another order compare equal: the codes differ.
    if mine.categories.equals(theirs.categories) and mine.ordered == theirs.ordered:
        return words
    codes = pd.Categorical(words.array, dtype=theirs).codes.astype(np.int64)
    na = codes < 0
    values = np.maximum(codes, 0)
    return Words(values, na if na.any() else None, like.domain, words.array, None, None, True)


def _permuted(left: Words, right: Words) -> bool:
    """Whether two categoricals' categories are the same up to their order, as pandas asks of
    two categorical keys it joins by their codes."""
    mine, theirs = left.domain[1], right.domain[1]
    return mine.ordered == theirs.ordered and mine.categories.sort_values().equals(
        theirs.categories.sort_values()
    )


def _expanded(words: Words) -> Words:
    """A categorical as the Words of its values (a category's words for each row)."""
    if words.domain[0] != "category":
        return words
    array = words.array
    return words_of(array.categories.take(array.codes, allow_fill=True))


def _joined_codes(left: Words, right: Words) -> tuple[np.ndarray, int, np.ndarray | None]:
    """Exact codes of the strings of two columns one after the other, in order of first
    appearance (-1: missing), their number, and the missing mask of both (None: none)."""
    joined = Words(
        np.concatenate([left.words, right.words]),
        _joined_mask(left, right),
        ("string",),
        None,
        left.strings,
    )
    codes, count = exact_codes(joined, more=right.strings)
    return codes, count, joined.na


def _split_words(
    words: np.ndarray, na: np.ndarray | None, left: Words, right: Words, domain: tuple
) -> tuple[Words, Words]:
    """Words of two columns one after the other, and their missing mask, back as two Words."""
    count_left = left.words.size
    return (
        Words(words[:count_left], None if na is None else _none_if_clear(na[:count_left]),
              domain, left.array),
        Words(words[count_left:], None if na is None else _none_if_clear(na[count_left:]),
              domain, right.array),
    )  # fmt: skip


def _coded(left: Words, right: Words) -> tuple[Words, Words]:
    """Two string columns as exact codes of the distinct strings of both, in order of first
    appearance over the left then the right column: equal strings, equal codes, in no key
    order."""
    codes, _, na = _joined_codes(left, right)
    return _split_words(np.maximum(codes, 0), na, left, right, ("code",))


def _coded_one(words: Words) -> Words:
    """A string column as exact codes of its distinct strings, in order of first appearance."""
    codes, _ = exact_codes(words)
    return Words(np.maximum(codes, 0), words.na, ("code",), words.array)


def _ranked(left: Words, right: Words) -> tuple[Words, Words]:
    """Two string columns as exact ranks among the distinct strings of both, in string order."""
    count_left = left.words.size
    codes, count, na = _joined_codes(left, right)
    first = first_rows(codes, count)
    from_left = first < count_left
    uniques = np.empty(count, dtype=object)
    uniques[from_left] = np.asarray(_take(left.array, first[from_left]), dtype=object)
    uniques[~from_left] = np.asarray(
        _take(right.array, first[~from_left] - count_left), dtype=object
    )
    rank = np.empty(count, dtype=np.int64)
    rank[_string_order(uniques)] = np.arange(count, dtype=np.int64)
    words = np.where(codes >= 0, rank[np.maximum(codes, 0)], 0)
    return _split_words(words, na, left, right, ("rank",))


def _string_order(uniques: np.ndarray) -> np.ndarray:
    """The positions of an object array of distinct strings in string order. Python's sort
    compares str objects with its own fast path, about twice as fast as NumPy's object argsort
    (which calls the comparison through the generic protocol)."""
    order = sorted(range(uniques.size), key=uniques.__getitem__)
    return np.fromiter(order, dtype=np.intp, count=uniques.size)


def _hashed(column: Any) -> bool:
    return column.key is not None and column.key.hashed


def _ranked_one(words: Words) -> Words:
    """A string column as exact ranks among its distinct strings, in string order."""
    codes, count = exact_codes(words)
    uniques = np.asarray(_take(words.array, first_rows(codes, count)), dtype=object)
    rank = np.empty(count, dtype=np.int64)
    rank[_string_order(uniques)] = np.arange(count, dtype=np.int64)
    ranks = np.where(codes >= 0, rank[np.maximum(codes, 0)], 0)
    return Words(ranks, words.na, ("rank",), words.array)


def _joined_mask(left: Words, right: Words) -> np.ndarray | None:
    if left.na is None and right.na is None:
        return None
    masks = [w.na if w.na is not None else np.zeros(w.words.size, bool) for w in (left, right)]
    return np.concatenate(masks)


def _none_if_clear(mask: np.ndarray) -> np.ndarray | None:
    return mask if mask.any() else None


def merged_key(
    left: Any,
    right: Any,
    left_key: Any,
    right_key: Any,
    left_rows: np.ndarray,
    right_rows: np.ndarray,
) -> Any:
    """A merge's key column (of the Series `left` and `right`, whose KeyColumns are `left_key`
    and `right_key`): the left key of each pair, the right one where the pair has no left row,
    in the dtype pandas gives them (each side first cast as pandas casts it)."""
    import pandas as pd
    from pandas.core.dtypes.cast import find_common_type

    # pandas casts the left keys as its checks say; the result takes their dtype (times at the
    # finer unit of the two, in the left keys' time zone), or, once some pair has no left row,
    # the common dtype of theirs and the right keys'.
    cast = left_key.key.cast if left_key.key is not None else None
    if cast is not None:
        left = left.astype(cast)
    from_left = left_rows >= 0
    dtype = left.dtype
    if dtype != right.dtype:
        dtype = _finer_times(left.dtype, right.dtype)
        if dtype is None:
            dtype = left.dtype if from_left.all() else find_common_type([left.dtype, right.dtype])
    # A Series: a frame made of an object array would take it as strings (pandas' str).
    if from_left.all():
        return pd.Series(left.astype(dtype).array.take(left_rows), dtype=dtype)
    if not from_left.any():  # no left row at all: the right keys, in their dtype
        return pd.Series(right.array.take(right_rows), dtype=right.dtype)
    taken = pd.Series(left.astype(dtype).array.take(left_rows, allow_fill=True))
    other = pd.Series(right.astype(dtype).array.take(right_rows, allow_fill=True))
    return taken.where(from_left, other).astype(dtype)


def _finer_times(left: Any, right: Any) -> Any:
    """The dtype of a merge's key of times of dtypes `left` and `right` (both naive or both
    tz-aware datetimes, or both timedeltas): the finer unit, the left time zone; else None."""
    import pandas as pd

    def unit_of(dtype):
        if isinstance(dtype, pd.DatetimeTZDtype):
            return "M", True, dtype.unit
        if isinstance(dtype, np.dtype) and dtype.kind in "mM":
            return dtype.kind, False, np.datetime_data(dtype)[0]
        return None

    mine, theirs = unit_of(left), unit_of(right)
    if mine is None or theirs is None or mine[:2] != theirs[:2]:
        return None
    if mine[2] not in _TICKS_PER_SECOND or theirs[2] not in _TICKS_PER_SECOND:
        return None
    unit = max(mine[2], theirs[2], key=_TICKS_PER_SECOND.__getitem__)
    if mine[1]:
        return pd.DatetimeTZDtype(unit=unit, tz=left.tz)
    return np.dtype(f"{mine[0]}8[{unit}]")


def refuse_unobserved(frame: Any, names: list, operation: str) -> None:
    """NotImplementedError naming the first categorical key column that holds missing keys:
    groups of every category and of the missing key (``observed=False, dropna=False``) are
    not made yet."""
    import pandas as pd

    for name in names:
        column = frame[name]
        if isinstance(column.dtype, pd.CategoricalDtype) and column.isna().any():
            raise NotImplementedError(
                f"orza_hash.{operation}: categorical key column {name!r} holds missing keys, "
                "with observed=False and dropna=False: groups of every category beside the "
                "missing key's are not made yet (dropna=True or observed=True are)"
            )


def integers_only(column: Any, operation: str) -> Any:
    """The KeyColumn itself if it holds integers; else TypeError naming it (orza_hash.dask
    takes integer keys only so far)."""
    if column.key is not None:
        raise KeyTypeError(
            f"orza_hash.dask.{operation}: key column {column.name!r} has dtype {column.dtype}; "
            f"orza_hash.dask takes integer keys (orza_hash.{operation} takes this one)"
        )
    return column


def verify_pairs(
    probe: Any, built: Any, probe_rows: np.ndarray, built_rows: np.ndarray, keep_unmatched: bool
) -> tuple[np.ndarray, np.ndarray]:
    """The pairs of a join of two key columns matched by hashes, less those whose strings
    differ (a probe row left with no pair gets one with built row -1 if `keep_unmatched`);
    the pairs themselves when no column is hashed. Refuses columns whose words do not compare
    (keys of different kinds, which `common` makes alike where both sides are at hand)."""
    probe_words, built_words = _words_of_column(probe), _words_of_column(built)
    if (
        probe_words.domain[0] != built_words.domain[0]
        or probe_words.domain[1:] != (built_words.domain[1:])
    ):
        raise KeyTypeError(
            f"orza_hash.merge: key columns {probe.name!r} and {built.name!r} hold keys of "
            f"different kinds ({probe.dtype} and {built.dtype})"
        )
    if probe_words.strings is None:
        return probe_rows, built_rows
    matched = built_rows >= 0
    if probe.na is not None:  # missing keys match one another: nothing to compare
        matched &= ~probe.na[probe_rows]
    rows = np.flatnonzero(matched)
    keep = np.ones(probe_rows.size, dtype=bool)
    if rows.size:
        keep[rows] = probe_words.strings.equal_pairs(
            probe_rows[rows].astype(np.int64),
            built_words.strings,
            built_rows[rows].astype(np.int64),
        )
    if keep.all():
        return probe_rows, built_rows
    built_rows = built_rows.astype(np.int64)
    if keep_unmatched:
        # A probe row whose every pair went keeps one, without a built row.
        kept = np.zeros(len(probe), dtype=bool)
        kept[probe_rows[keep]] = True
        first = np.ones(probe_rows.size, dtype=bool)
        first[1:] = probe_rows[1:] != probe_rows[:-1]
        lone = first & ~kept[probe_rows]
        built_rows[lone] = -1
        keep |= lone
    return probe_rows[keep], built_rows[keep]


def verified(pairs: Any) -> Any:
    """`BuiltSide.pairs` with its pairs checked by `verify_pairs`."""
    import functools

    @functools.wraps(pairs)
    def checked(side: Any, column: Any, keep_unmatched: bool = False) -> Any:
        probe_rows, built_rows = pairs(side, column, keep_unmatched)
        if column.key is None and side.column.key is None:
            return probe_rows, built_rows
        return verify_pairs(column, side.column, probe_rows, built_rows, keep_unmatched)

    return checked
