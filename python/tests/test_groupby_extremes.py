"""Minima, maxima, first and last of float columns against pandas, down to the sign of a zero:
pandas keeps the first of equal values in row order (0.0 before -0.0 gives 0.0), and keeps a
float32 column's dtype where min_count leaves a group without a result."""

import numpy as np
import pandas as pd
import pytest

import orza_hash

ZEROS = [0.0, -0.0, -0.0, 0.0, np.nan, -0.0, -1.0, np.nan, np.nan, 2.0, -0.0]
KEYS = [1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6]


def frame():
    values = np.array(ZEROS)
    return pd.DataFrame(
        {
            "key": KEYS,
            "f64": values,
            "f32": values.astype(np.float32),
            "nullable": pd.array([None if np.isnan(v) else v for v in values], dtype="Float64"),
        }
    )


@pytest.mark.parametrize("column", ["f64", "f32", "nullable"])
@pytest.mark.parametrize("how", ["min", "max", "first", "last"])
@pytest.mark.parametrize("options", [{}, {"min_count": 1}, {"min_count": 2}], ids=str)
def test_extremes_keep_pandas_zero_signs_and_dtypes(column, how, options):
    data = frame()
    ours = orza_hash.groupby(data, "key")[column].agg(how, **options)
    theirs = data.groupby("key")[column].agg(how, **options)
    pd.testing.assert_series_equal(ours, theirs)
    signs = np.signbit(ours.to_numpy(dtype=float, na_value=np.nan))
    assert signs.tolist() == np.signbit(theirs.to_numpy(dtype=float, na_value=np.nan)).tolist()
