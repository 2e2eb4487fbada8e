"""The module's reduce by key (`_core.Table.aggregate`, orzaHashAggregate) against pandas'
group-by of the same rows: counts, sums, minima, maxima and float64 sums per key, for both key
widths, at the edges where a wrong pass would show (NaN, signed zeros, wrapping int64 sums,
uint64 values above 2**63)."""

import numpy as np
import pandas as pd
import pytest

from orza_hash import _core

LETTERS = "csmMf"


def aggregate(keys, values, key_bits):
    """Per-key (count, sum, min, max, float sum) of the module's pass, keyed by the keys."""
    table = _core.Table(_core.Kind.COMPACTING, max(keys.size, 2), 1.25, key_bits)
    if key_bits == 32:
        words, _ = _core.stage(keys.astype(np.uint32), _core.Role.KEYS)
    else:
        words, _, _ = _core.stage64(keys.astype(np.uint64), _core.KeyDomain.UNSIGNED)
    assert table.insert(words, None)
    value_type = {"i": _core.ValueType.INT64, "u": _core.ValueType.UINT64,
                  "f": _core.ValueType.FLOAT64}[values.dtype.kind]  # fmt: skip
    counts, sums, minima, maxima, float_sums = table.aggregate(words, values, value_type, LETTERS)
    distinct = table.keys()
    group_keys = _core.to_numpy(distinct).astype(np.uint64)
    frame = pd.DataFrame(
        {
            "count": counts.view(np.int64),
            "sum": sums.view(values.dtype),
            "min": minima.view(values.dtype),
            "max": maxima.view(values.dtype),
            "fsum": float_sums.view(np.float64),
        },
        index=pd.Index(group_keys, name="key"),
    )
    return frame.sort_index()


def reference(keys, values):
    frame = pd.DataFrame({"key": keys.astype(np.uint64), "v": values})
    grouped = frame.groupby("key")["v"]
    return grouped, frame


def rows(rng, count, groups, make_values):
    keys = rng.permutation(np.arange(groups, dtype=np.uint64) * 2654435761 % 2**32)
    return keys[rng.integers(0, groups, count)], make_values(count)


CASES = {
    "int64 sums that wrap past 2**63": lambda rng: rows(
        rng, 50_000, 40, lambda n: rng.integers(2**62, 2**63 - 1, n, dtype=np.int64)
    ),
    "uint64 above 2**63": lambda rng: rows(
        rng, 50_000, 300, lambda n: rng.integers(2**63 - 1000, 2**64 - 1, n, dtype=np.uint64)
    ),
    "floats with NaN and signed zeros": lambda rng: rows(
        rng,
        50_000,
        500,
        lambda n: np.where(
            rng.random(n) < 0.2,
            np.nan,
            np.where(rng.random(n) < 0.1, -0.0, rng.integers(-8, 8, n) / 4),
        ),
    ),
}


@pytest.mark.parametrize("key_bits", [32, 64])
@pytest.mark.parametrize("case", list(CASES))
def test_each_group_is_pandas_group_by(rng, case, key_bits):
    keys, values = CASES[case](rng)
    if key_bits == 64:
        keys = keys | np.uint64(1 << 40)  # keys that need the upper half
    ours = aggregate(keys, values, key_bits)
    grouped, _ = reference(keys, values)
    np.testing.assert_array_equal(ours.index.to_numpy(), grouped.size().index.to_numpy())
    np.testing.assert_array_equal(ours["count"].to_numpy(), grouped.count().to_numpy())
    # pandas sums integers wrapping modulo 2**64, as the pass does; float sums here are exact
    # (quarters), whatever the order of the adds.
    np.testing.assert_array_equal(ours["sum"].to_numpy(), grouped.sum().to_numpy())
    np.testing.assert_array_equal(ours["min"].to_numpy(), grouped.min().to_numpy())
    np.testing.assert_array_equal(ours["max"].to_numpy(), grouped.max().to_numpy())
    # Means from the float sums: from the values, never from a wrapped integer sum.
    mean = ours["fsum"].to_numpy() / ours["count"].to_numpy()
    np.testing.assert_allclose(mean, grouped.mean().to_numpy(), rtol=1e-12)


def test_a_group_of_nan_only_counts_none_and_keeps_the_identities():
    keys = np.array([1, 1, 2, 2], dtype=np.uint64)
    values = np.array([np.nan, np.nan, -np.inf, np.nan])
    ours = aggregate(keys, values, 32)
    assert ours["count"].tolist() == [0, 1]
    assert ours["sum"].tolist() == [0.0, -np.inf]
    assert ours["min"].tolist() == [np.inf, -np.inf]
    assert ours["max"].tolist() == [-np.inf, -np.inf]


def test_values_of_another_length_or_width_are_refused():
    table = _core.Table(_core.Kind.COMPACTING, 4, 1.25)
    words, _ = _core.stage(np.array([3, 4], dtype=np.uint32), _core.Role.KEYS)
    assert table.insert(words, None)
    with pytest.raises(ValueError, match="one 8-byte value per key"):
        table.aggregate(words, np.zeros(3, dtype=np.int64), _core.ValueType.INT64, "c")
    with pytest.raises(ValueError, match="one 8-byte value per key"):
        table.aggregate(words, np.zeros(2, dtype=np.int32), _core.ValueType.INT64, "c")
    basic = _core.Table(_core.Kind.BASIC, 4, 1.25)
    assert basic.insert(words, words)
    with pytest.raises(RuntimeError, match="UNSUPPORTED"):
        basic.aggregate(words, np.zeros(2, dtype=np.int64), _core.ValueType.INT64, "c")
