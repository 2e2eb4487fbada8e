"""Checks of the options of orza_hash.dask, made before any graph is built: each refusal is
the exception pandas or Dask would raise, with a message that names the argument."""

from __future__ import annotations

import numbers

SHUFFLE_METHODS = ("disk", "tasks", "p2p")


def _is_integer(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def positive_integer(value, name, operation, *, least=1, none=True):
    """`value` as an int of at least `least` (None passes where `none`); TypeError for what is
    not an integer, ValueError for one below `least`."""
    if value is None and none:
        return None
    if not _is_integer(value):
        raise TypeError(
            f"orza_hash.dask.{operation}: {name} must be an integer"
            f"{' or None' if none else ''}, not {value!r}"
        )
    if value < least:
        raise ValueError(
            f"orza_hash.dask.{operation}: {name} must be at least {least}, not {value!r}"
        )
    return int(value)


def split_every(value, operation):
    """How many partial frames one task combines: an integer of at least 2, False (all in one
    task) or None (the default, 8)."""
    if value is None:
        return 8
    if value is False:
        return None
    if not _is_integer(value):
        raise TypeError(
            f"orza_hash.dask.{operation}: split_every must be an integer greater than 1, False "
            f"or None, not {value!r}"
        )
    if value < 2:
        raise ValueError(
            f"orza_hash.dask.{operation}: split_every must be greater than 1 or False, not "
            f"{value!r}"
        )
    return int(value)


def boolean_or_none(value, name, operation):
    if value is not None and not isinstance(value, bool):
        raise TypeError(
            f"orza_hash.dask.{operation}: {name} must be True, False or None, not {value!r}"
        )
    return value


def shuffle_method(value, operation):
    if value is not None and value not in SHUFFLE_METHODS:
        raise ValueError(
            f"orza_hash.dask.{operation}: shuffle_method must be one of "
            f"{', '.join(repr(m) for m in SHUFFLE_METHODS)} or None, not {value!r}"
        )
    return value
