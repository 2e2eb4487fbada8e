"""Dask frames for the tests: pandas frames cut into partitions, some of them empty."""

import numpy as np


def partitioned(frame, cuts):
    """`frame` as a Dask DataFrame whose partitions are the rows between `cuts` (positions,
    repeated cuts giving empty partitions), in order."""
    import dask
    import dask.dataframe as dd

    bounds = [0, *cuts, len(frame)]
    parts = [frame.iloc[start:stop] for start, stop in zip(bounds[:-1], bounds[1:])]
    return dd.from_delayed([dask.delayed(part) for part in parts], meta=frame.iloc[:0])


def cuts_for(rows, shape):
    """Cut positions: 'one' partition, 'even' (five), 'empty' (five with two empty)."""
    if shape == "one":
        return []
    if shape == "even":
        return list(np.linspace(0, rows, 6, dtype=int)[1:-1])
    return [0, rows // 3, rows // 3, rows // 2]


def canonical(frame):
    """Rows sorted by every column and numbered afresh: frames equal up to row order."""
    return frame.sort_values(list(frame.columns), na_position="last").reset_index(drop=True)


def merged_by(result):
    """'broadcast' or 'shuffle': the tasks that make a merge's partitions."""
    from dask.utils import key_split

    names = {key_split(key) for key in result.__dask_graph__()}
    # One key column of integers, or keys of other dtypes and several columns.
    broadcast = bool(names & {"merge_built", "merge_with_whole"})
    assert broadcast != bool(names & {"merge_partitions", "merge_shuffled"})
    return "broadcast" if broadcast else "shuffle"
