"""merge of Dask DataFrames: a broadcast built side, or both sides shuffled on the key."""

from __future__ import annotations

import logging
import warnings
from typing import TYPE_CHECKING

from .. import _key_columns, _keys
from ..merge import BuiltSide, check_how, key_name, merge_built
from ..merge import merge as merge_frames
from . import _options
from ._graph import task

if TYPE_CHECKING:
    import dask.dataframe as dd

log = logging.getLogger(__name__)

# The default of `broadcast_threshold`: a side whose partitions are in memory already and take
# at most this many bytes in all is broadcast rather than shuffled.
BROADCAST_THRESHOLD = 64 * 2**20

# The key of both sides in one dtype, for shuffling sides whose key dtypes differ (their hashes
# would send equal keys to different partitions).
_SHUFFLE_KEY = "__orza_hash_key__"


def merge(
    left: dd.DataFrame,
    right: dd.DataFrame,
    on: str | list[str],
    how: str = "inner",
    suffixes: tuple[str | None, str | None] = ("_x", "_y"),
    *,
    broadcast: bool | None = None,
    broadcast_threshold: int | None = BROADCAST_THRESHOLD,
    npartitions: int | None = None,
    shuffle_method: str | None = None,
) -> dd.DataFrame:
    """``dask.dataframe.merge(left, right, on=on, how=how, suffixes=suffixes)`` through the
    tables: the same rows (partitions and the order of rows differ).

    ``broadcast``: None picks a broadcast join when the join allows one (inner: either side;
    left: the right side; right: the left side) and a side is in one partition while the other
    is not, or a side is small: its partitions are in memory already (persisted, or made from
    pandas frames) and take at most ``broadcast_threshold`` bytes in all (pandas'
    ``memory_usage(deep=True)``; the smaller side when both are; None or 0 turns this off).
    Finding the size computes one number per partition of such a side, nothing else; a side
    whose partitions are yet to be computed is never measured. True forces a broadcast (the
    side with fewer partitions, concatenated), False a shuffle.

    A broadcast side is built into a table in one task and that table goes to every task of
    the other side (each worker unpickles it once). A shuffle hashes both sides on the key into
    ``npartitions`` partitions (the larger side's count by default), by Dask's
    ``shuffle_method`` (its default when None), then merges each pair of partitions.

    Options are checked before any graph is built (TypeError or ValueError naming the
    argument); task names are tokens of the inputs and options, so the same call gives the
    same graph.
    """
    import dask.dataframe as dd

    broadcast = _options.boolean_or_none(broadcast, "broadcast", "merge")
    broadcast_threshold = _options.positive_integer(
        broadcast_threshold, "broadcast_threshold", "merge", least=0
    )
    npartitions = _options.positive_integer(npartitions, "npartitions", "merge")
    shuffle_method = _options.shuffle_method(shuffle_method, "merge")
    on = key_name(on, "merge")
    check_how(how)
    for frame in (left, right):
        # Refuses other key dtypes before any work.
        _keys.integers_only(_key_columns.read(frame._meta, on, "merge"), "merge")
    with warnings.catch_warnings():  # Dask warns of differing key dtypes, which are fine here
        warnings.simplefilter("ignore", UserWarning)
        meta = dd.merge(left, right, on=on, how=how, suffixes=suffixes)._meta
    side = _broadcast_side(left, right, how, broadcast, broadcast_threshold)
    if side is not None:
        small, large = (left, right) if side == "left" else (right, left)
        built = _built(small, on)
        return large.map_partitions(
            merge_built,
            built,
            how=how,
            suffixes=suffixes,
            side_is_left=side == "left",
            meta=meta,
            enforce_metadata=False,
            clear_divisions=True,
        )
    count = npartitions or max(left.npartitions, right.npartitions)
    hidden = left._meta[on].dtype != right._meta[on].dtype
    if hidden:
        left, right = _with_shuffle_key(left, on), _with_shuffle_key(right, on)
    key = _SHUFFLE_KEY if hidden else on
    # The merge makes its own index: the shuffles need not keep the partitions' ones.
    options = {"npartitions": count, "shuffle_method": shuffle_method, "ignore_index": True}
    left = left.shuffle(on=key, **options)
    right = right.shuffle(on=key, **options)
    return dd.map_partitions(
        _merge_partitions,
        left,
        right,
        on,
        how,
        suffixes,
        hidden,
        meta=meta,
        enforce_metadata=False,
        align_dataframes=False,
        clear_divisions=True,
    )


def _broadcast_side(left, right, how, broadcast, threshold):
    """'left', 'right' or None: which side is built and sent to every partition."""
    allowed = {"inner": ("left", "right"), "left": ("right",), "right": ("left",)}.get(how, ())
    if broadcast is False:
        return None
    if broadcast:
        if not allowed:
            raise ValueError("orza_hash.dask.merge: an outer join cannot broadcast a side")
        if len(allowed) == 1:
            return allowed[0]
        return "left" if left.npartitions < right.npartitions else "right"
    frames = {"left": (left, right), "right": (right, left)}
    for side in ("right", "left"):
        frame, other = frames[side]
        if side in allowed and frame.npartitions == 1 and other.npartitions > 1:
            return side
    if not threshold:
        return None
    sizes = _sizes_in_memory({side: frames[side][0] for side in allowed})
    small = [(size, side) for side, size in sizes.items() if size <= threshold]
    if not small:
        return None
    size, side = min(small)
    log.debug("orza_hash.dask.merge: broadcasting the %s side (%d bytes)", side, size)
    return side


def _sizes_in_memory(frames):
    """{name: bytes} of the frames whose partitions are in memory already (pandas' deep memory
    usage, index included), computed together; frames with partitions yet to compute are left
    out."""
    import dask

    held = {name: frame for name, frame in frames.items() if _in_memory(frame)}
    usages = dask.compute(
        *(frame.memory_usage_per_partition(index=True, deep=True) for frame in held.values())
    )
    return {name: int(usage.sum()) for name, usage in zip(held, usages)}


def _in_memory(frame):
    """Whether every partition of a Dask collection is data, held here or by a cluster
    (persisted), rather than a task: its graph holds no task but aliases of keys."""
    from dask.core import istask

    try:
        from dask._task_spec import Alias
    except ImportError:  # graphs of older Dask give aliases as the keys themselves
        Alias = ()
    return not any(
        istask(node) and not isinstance(node, Alias)
        for node in dict(frame.__dask_graph__()).values()
    )


def _built(small, on):
    """A Delayed BuiltSide of the whole of `small`, made in one task."""
    return task(_build_side, small.to_delayed(), on)


def _build_side(parts, on):
    import pandas as pd

    frame = parts[0] if len(parts) == 1 else pd.concat(parts, ignore_index=True)
    return BuiltSide(frame.reset_index(drop=True), on)


def _with_shuffle_key(frame, on):
    return frame.assign(
        **{_SHUFFLE_KEY: frame[on].map_partitions(_shuffle_key, on, meta=(on, "i8"))}
    )


def _shuffle_key(keys, on):
    """The keys as int64, missing ones as -1 (one partition takes them all, on both sides)."""
    import pandas as pd

    column = _keys.integers_only(_key_columns.read(pd.DataFrame({on: keys}), on, "merge"), "merge")
    values = column.values.copy()
    if column.na is not None:
        values[column.na] = -1
    return pd.Series(values, index=keys.index, name=keys.name)


def _merge_partitions(left, right, on, how, suffixes, hidden):
    if hidden:
        left = left.drop(columns=_SHUFFLE_KEY)
        right = right.drop(columns=_SHUFFLE_KEY)
    return merge_frames(left, right, on, how=how, suffixes=suffixes)
