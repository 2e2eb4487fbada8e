"""merge's `validate`: whether each side's keys are unique, found through the tables, and
pandas' refusals (their words, and the first repeated keys) where they are not."""

from __future__ import annotations

import numpy as np

from . import _key_columns

_ONE_TO_ONE, _ONE_TO_MANY, _MANY_TO_ONE, _MANY_TO_MANY = (
    ("one_to_one", "1:1"), ("one_to_many", "1:m"), ("many_to_one", "m:1"),
    ("many_to_many", "m:m"),
)  # fmt: skip


def check_validate(validate, left, right, left_names, right_names, left_keys, right_keys):
    """MergeError where the keys of a side that `validate` says are unique repeat (a missing
    key repeats another missing one, as in pandas), ValueError for an unknown `validate`.
    `left_names` and `right_names` are the key columns' names, `left_keys` and `right_keys`
    their KeyColumns, after pandas' checks of the key dtypes."""
    from pandas.errors import MergeError

    if validate in _MANY_TO_MANY:
        return
    if validate not in _ONE_TO_ONE + _ONE_TO_MANY + _MANY_TO_ONE:
        raise ValueError(
            f'orza_hash.merge: "{validate}" is not a valid argument. Valid arguments are:\n'
            '- "1:1"\n- "1:m"\n- "m:1"\n- "m:m"\n- "one_to_one"\n- "one_to_many"\n'
            '- "many_to_one"\n- "many_to_many"'
        )
    left_repeats = None if validate in _MANY_TO_ONE else _repeated_rows(left_keys)
    right_repeats = None if validate in _ONE_TO_MANY else _repeated_rows(right_keys)
    left_unique = left_repeats is None or left_repeats.size == 0
    right_unique = right_repeats is None or right_repeats.size == 0

    def listed(frame, rows, side):
        names = left_names if side == "left" else right_names
        shown = frame.iloc[rows[:5]][names].to_string(index=False)
        return f"\nDuplicates in {side}:\n {shown} ..."

    if validate in _ONE_TO_ONE:
        if not left_unique and not right_unique:
            raise MergeError(
                "orza_hash.merge: Merge keys are not unique in either left or right dataset; "
                "not a one-to-one merge."
                f"{listed(left, left_repeats, 'left')}{listed(right, right_repeats, 'right')}"
            )
        if not left_unique:
            raise MergeError(
                "orza_hash.merge: Merge keys are not unique in left dataset; not a one-to-one "
                f"merge{listed(left, left_repeats, 'left')}"
            )
        if not right_unique:
            raise MergeError(
                "orza_hash.merge: Merge keys are not unique in right dataset; not a one-to-one "
                f"merge{listed(right, right_repeats, 'right')}"
            )
    elif validate in _ONE_TO_MANY and not left_unique:
        raise MergeError(
            "orza_hash.merge: Merge keys are not unique in left dataset; not a one-to-many "
            f"merge{listed(left, left_repeats, 'left')}"
        )
    elif validate in _MANY_TO_ONE and not right_unique:
        raise MergeError(
            "orza_hash.merge: Merge keys are not unique in right dataset; not a many-to-one "
            f"merge\n{listed(right, right_repeats, 'right')}"
        )


def _repeated_rows(keys):
    """The rows, ascending, whose key (all key columns together) an earlier row holds."""
    from .merge import BuiltSide

    key = keys[0] if len(keys) == 1 else _key_columns.combine(keys)[0]
    side = BuiltSide(None, None, column=key)
    stored, missing = side.missing
    if side.table.keys.size == stored and missing <= 1:
        return np.empty(0, dtype=np.int64)
    # Each key's first row is the first of its run (the runs are ascending within a key).
    first, count = side.table.lookup(side.table.keys)
    later = np.ones(side.rows.size, dtype=bool)
    later[first.astype(np.int64)] = False
    if missing:
        later[stored] = False  # the first missing key
    return np.sort(side.rows[later])
