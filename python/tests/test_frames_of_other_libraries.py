"""Frames of other dataframe libraries (polars, Arrow) given to merge and groupby_agg: refused
with a TypeError that says what the frame is and how to convert it, and the conversion it
names gives pandas' answer."""

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import orza_hash

DATA = {"key": np.array([3, 1, 3, 7], dtype=np.int64), "v": np.array([1.0, 2.0, 3.0, 4.0])}
OTHER = pd.DataFrame({"key": [1, 3, 4], "w": [10, 20, 30]})

FRAMES = {
    "polars.DataFrame": (lambda: pl.DataFrame(DATA), "polars.dataframe.frame.DataFrame"),
    "pyarrow.Table": (lambda: pa.table(DATA), "pyarrow.lib.Table"),
    "pyarrow.RecordBatch": (lambda: pa.record_batch(DATA), "pyarrow.lib.RecordBatch"),
}

CALLS = {
    "merge, left": lambda frame: orza_hash.merge(frame, OTHER, "key"),
    "merge, right": lambda frame: orza_hash.merge(OTHER, frame, "key", how="right"),
    "groupby_agg": lambda frame: orza_hash.groupby_agg(frame, "key", {"v": "sum"}),
}


def convert(frame):
    """The conversion the message names for this pandas."""
    if hasattr(pd.DataFrame, "from_arrow"):
        return pd.DataFrame.from_arrow(frame)
    return frame.to_pandas()


@pytest.mark.parametrize("call", list(CALLS))
@pytest.mark.parametrize("library", list(FRAMES))
def test_another_librarys_frame_is_refused_by_what_it_is(library, call):
    make, type_name = FRAMES[library]
    operation = call.split(",")[0]
    with pytest.raises(TypeError) as refusal:
        CALLS[call](make())
    message = str(refusal.value)
    # The message names the argument that holds the frame, and what the frame is.
    argument = {"merge, left": "left", "merge, right": "right", "groupby_agg": "df"}[call]
    prefix = f"orza_hash.{'groupby' if operation == 'groupby_agg' else operation}: {argument} is a {type_name}"
    assert message.startswith(prefix), message
    assert "takes pandas DataFrames" in message
    hint = "from_arrow(frame)" if hasattr(pd.DataFrame, "from_arrow") else "to_pandas()"
    assert hint in message, message

    # Converted as the message says, the same frame gives pandas' answer.
    converted = convert(make())
    ours = CALLS[call](converted)
    if operation == "merge":
        how = "right" if call.endswith("right") else "inner"
        left, right = (converted, OTHER) if how == "inner" else (OTHER, converted)
        pd.testing.assert_frame_equal(ours, pd.merge(left, right, on="key", how=how))
    else:
        pd.testing.assert_frame_equal(ours, converted.groupby("key").agg({"v": "sum"}))
