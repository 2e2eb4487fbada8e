"""How big a table is: entry counts, slot counts and the bytes the tables hold.

The numbers are the library's own, read from the compiled module: the slot count of a table
(``_core.main_slot_count``: ceil(space_usage x entry_count), the product rounded to single
precision first, then made odd), the stash, the least space usage of the tables' hash
functions and the attempts a build makes.
"""

import math

import numpy as np

from . import _core

# The number of hash functions of every table.
FUNCTION_COUNT: int = _core.FUNCTION_COUNT
# The least space usage with that many functions, as the library holds it (single precision).
MIN_SPACE_USAGE: float = _core.MIN_SPACE_USAGE
STASH_SLOTS: int = _core.STASH_SLOT_COUNT
# The most attempts a build makes before it gives up.
BUILD_ATTEMPTS: int = _core.MAX_BUILD_ATTEMPTS
MAX_WORD = 0xFFFFFFFF
# Counts cross the interface as 32-bit words, and a table of n entries has more than n slots.
MAX_ENTRIES = MAX_WORD - STASH_SLOTS - 1


def check_space_usage(space_usage: float) -> float:
    """The space usage as the library sees it (single precision), or ValueError."""
    try:
        value = float(space_usage)
    except (TypeError, ValueError):
        raise TypeError(
            f"orza_hash: space_usage must be a number, not {type(space_usage).__name__}"
        ) from None
    single = float(np.float32(value))
    # Compared in single precision as the library compares: 1.03 is 1.0299999713897705 there.
    if not math.isfinite(single) or single < MIN_SPACE_USAGE:
        raise ValueError(
            f"orza_hash: space_usage must be a finite number of at least "
            f"{np.float32(MIN_SPACE_USAGE)!s} slots per entry, not {space_usage!r}"
        )
    return single


def slot_count(entry_count: int, space_usage: float) -> int:
    """The main-table slots of a table of `entry_count` entries, as the library sizes it."""
    return int(_core.main_slot_count(entry_count, space_usage))


def entry_count_for(count: int, space_usage: float) -> int:
    """The entry count to create a table of `count` entries with, or ValueError when its slots
    do not fit a table."""
    if count > MAX_ENTRIES:
        raise ValueError(f"orza_hash: at most {MAX_ENTRIES:,} entries fit one table, not {count:,}")
    if not _core.fits_slot_count(_core.main_slot_count(count, space_usage)):
        raise ValueError(
            f"orza_hash: {count:,} entries at space usage {space_usage} need more slots than a "
            "table can have (2**32 - 1 with its stash)"
        )
    return count


def basic_bytes(entry_count: int, space_usage: float, key_bits: int = 32) -> int:
    """The slots and stash (64-bit words; 128-bit slots of a key and its value for 64-bit
    keys), and the build's failure word."""
    slot_bytes = 8 if key_bits == 32 else 16
    return (slot_count(entry_count, space_usage) + STASH_SLOTS) * slot_bytes + 4


def compacting_bytes(
    entry_count: int, space_usage: float, distinct: int, key_bits: int = 32
) -> int:
    """The basic table's arrays, a key and two 32-bit words per slot for the build, and the
    keys."""
    key_bytes = key_bits // 8
    slots = slot_count(entry_count, space_usage) + STASH_SLOTS
    return (
        basic_bytes(entry_count, space_usage, key_bits)
        + slots * (key_bytes + 8)
        + distinct * key_bytes
    )


def multivalue_bytes(pairs: int, space_usage: float, distinct: int, key_bits: int = 32) -> int:
    """A basic table of the distinct keys, their (first, count) records and the keys
    themselves, the grouped values, and two words per pair for the build's scan."""
    key_bytes = key_bits // 8
    return (
        basic_bytes(distinct, space_usage, key_bits)
        + distinct * (8 + key_bytes)
        + pairs * 4
        + pairs * 8
    )
