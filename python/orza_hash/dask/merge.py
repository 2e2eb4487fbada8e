"""merge of Dask DataFrames: a broadcast built side, or both sides shuffled on the key."""

from __future__ import annotations

import logging
import warnings
from typing import TYPE_CHECKING

from .. import _key_columns, _keys
from ..merge import BuiltSide, check_how, key_name, merge_built
from ..merge import merge as merge_frames
from . import _options, _rows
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
    on: str | list[str] | None = None,
    how: str = "inner",
    suffixes: tuple[str | None, str | None] = ("_x", "_y"),
    *,
    left_on: str | list[str] | None = None,
    right_on: str | list[str] | None = None,
    broadcast: bool | None = None,
    broadcast_threshold: int | None = BROADCAST_THRESHOLD,
    npartitions: int | None = None,
    shuffle_method: str | None = None,
) -> dd.DataFrame:
    """``dask.dataframe.merge(left, right, on=on, how=how, suffixes=suffixes, left_on=left_on,
    right_on=right_on)`` through the tables: the same rows (partitions and the order of rows
    differ).

    Keys are of every dtype `orza_hash.merge` takes (integers, bools, floats, datetimes and
    timedeltas, categoricals, strings; nullable and Arrow-backed), one column or several
    (``on=[a, b]``, or lists of the same length as ``left_on`` and ``right_on``), and may differ
    in dtype between the sides where pandas merges them (its errors otherwise). Each
    partition's key columns must hold the dtypes of the frame's meta (TypeError naming the
    column otherwise).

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
    check_how(how)
    keys = {"on": on, "left_on": left_on, "right_on": right_on}
    with warnings.catch_warnings():  # Dask warns of differing key dtypes, which are fine here
        warnings.simplefilter("ignore", UserWarning)
        meta = dd.merge(left, right, how=how, suffixes=suffixes, **keys)._meta
    side = _broadcast_side(left, right, how, broadcast, broadcast_threshold)
    if not _integer_key(left, right, on, left_on, right_on):
        return _merge_any_keys(
            left, right, how, suffixes, keys, meta, side, npartitions, shuffle_method
        )
    on = key_name(on, "merge")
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


def _integer_key(left, right, on, left_on, right_on):
    """Whether the merge is on one key column of integers on both sides (joined through a
    table of the keys themselves; other keys through `_merge_any_keys`)."""
    if left_on is not None or right_on is not None or not isinstance(on, str):
        return False
    return all(_key_columns.read(frame._meta, on, "merge").key is None for frame in (left, right))


def _names(keys, left, right):
    """(left key columns, right key columns) of the `keys` options, as lists."""
    if keys["on"] is None and keys["left_on"] is None:  # the columns both sides hold
        on = [name for name in left._meta.columns if name in right._meta.columns]
        return on, on
    if keys["on"] is not None:
        on = keys["on"] if isinstance(keys["on"], list) else [keys["on"]]
        return on, on
    as_list = [k if isinstance(k, list) else [k] for k in (keys["left_on"], keys["right_on"])]
    return as_list[0], as_list[1]


def _merge_any_keys(left, right, how, suffixes, keys, meta, side, npartitions, shuffle_method):
    """The merge of keys of any dtype and of several key columns: the broadcast side sent
    whole to every partition of the other, or both sides shuffled on `_rows.row_words` of their
    keys; each pair of partitions merged by `orza_hash.merge`."""
    import dask.dataframe as dd

    left_names, right_names = _names(keys, left, right)
    if side is not None:
        small, large = (left, right) if side == "left" else (right, left)
        small_names = left_names if side == "left" else right_names
        whole = task(_whole, small.to_delayed(), small._meta, small_names)
        return large.map_partitions(
            _merge_with_whole, whole, side == "left", how, suffixes, keys,
            left._meta, right._meta, meta=meta, enforce_metadata=False, clear_divisions=True,
        )  # fmt: skip
    count = npartitions or max(left.npartitions, right.npartitions)
    options = {"npartitions": count, "shuffle_method": shuffle_method, "ignore_index": True}
    sides = []
    for frame, names in ((left, left_names), (right, right_names)):
        hidden = frame[names].map_partitions(
            _row_words, names, frame._meta, meta=(_SHUFFLE_KEY, "i8")
        )
        sides.append(frame.assign(**{_SHUFFLE_KEY: hidden}).shuffle(on=_SHUFFLE_KEY, **options))
    return dd.map_partitions(
        _merge_shuffled, sides[0], sides[1], how, suffixes, keys, meta=meta,
        enforce_metadata=False, align_dataframes=False, clear_divisions=True,
    )  # fmt: skip


def _whole(parts, meta, names):
    import pandas as pd

    for part in parts:
        _rows.check_dtypes(part, meta, names, "merge")
    return parts[0] if len(parts) == 1 else pd.concat(parts, ignore_index=True)


def _merge_with_whole(part, whole, whole_is_left, how, suffixes, keys, left_meta, right_meta):
    left, right = (whole, part) if whole_is_left else (part, whole)
    names = _names_of_frames(keys, left, right)
    _rows.check_dtypes(part, right_meta if whole_is_left else left_meta,
                       names[1] if whole_is_left else names[0], "merge")  # fmt: skip
    return merge_frames(left, right, how=how, suffixes=suffixes, **keys)


def _names_of_frames(keys, left, right):
    class _Meta:  # `_names` reads the columns of collections' metas
        def __init__(self, frame):
            self._meta = frame

    return _names(keys, _Meta(left), _Meta(right))


def _row_words(keys, names, meta):
    import pandas as pd

    _rows.check_dtypes(keys, meta, names, "merge")
    return pd.Series(_rows.row_words(keys, names, "merge"), index=keys.index, name=_SHUFFLE_KEY)


def _merge_shuffled(left, right, how, suffixes, keys):
    left = left.drop(columns=_SHUFFLE_KEY)
    right = right.drop(columns=_SHUFFLE_KEY)
    return merge_frames(left, right, how=how, suffixes=suffixes, **keys)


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
