"""How big a table is: entry counts, slot counts and the bytes the tables hold.

The slot count of a table is ceil(space_usage x entry_count), the product rounded to single
precision first, as the library computes it. Slot counts with a large power-of-two factor make
a key's locations depend mostly on its low bits, and builds of random keys then fail; the entry
counts chosen here keep that factor as small as single precision allows.
"""

import math

import numpy as np

MIN_SPACE_USAGE = 1.03  # with the four hash functions every table uses
STASH_SLOTS = 101
MAX_WORD = 0xFFFFFFFF
# Counts cross the interface as 32-bit words, and a table of n entries has more than n slots.
MAX_ENTRIES = MAX_WORD - STASH_SLOTS - 1


def check_space_usage(space_usage):
    """The space usage as the library sees it (single precision), or ValueError."""
    try:
        value = float(space_usage)
    except (TypeError, ValueError):
        raise TypeError(
            f"orza_hash: space_usage must be a number, not {type(space_usage).__name__}"
        ) from None
    single = float(np.float32(value))
    if not math.isfinite(single) or single < MIN_SPACE_USAGE:
        raise ValueError(
            f"orza_hash: space_usage must be a finite number of at least {MIN_SPACE_USAGE} "
            f"slots per entry, not {space_usage!r}"
        )
    return single


def slot_count(entry_count, space_usage):
    product = np.float32(np.float64(np.float32(space_usage)) * entry_count)
    return math.ceil(float(product))


def _trailing_zeros(value):
    return (value & -value).bit_length() - 1


def entry_count_for(count, space_usage):
    """An entry count of at least `count` whose slot count has the smallest power-of-two
    factor that single precision allows at that size (1 below 2**24 slots, 2 below 2**25...)."""
    if count > MAX_ENTRIES:
        raise ValueError(f"orza_hash: at most {MAX_ENTRIES:,} entries fit one table, not {count:,}")
    smallest = max(0, math.floor(math.log2(max(1.0, count * space_usage))) - 23)
    best, best_zeros = count, None
    for entry_count in range(count, min(count + 512, MAX_ENTRIES) + 1):
        slots = slot_count(entry_count, space_usage)
        zeros = _trailing_zeros(slots)
        if best_zeros is None or zeros < best_zeros:
            best, best_zeros = entry_count, zeros
        if zeros <= smallest:
            break
    if slot_count(best, space_usage) + STASH_SLOTS > MAX_WORD:
        raise ValueError(
            f"orza_hash: {count:,} entries at space usage {space_usage} need more slots than a "
            "table can have (2**32 - 1 with its stash)"
        )
    return best


def basic_bytes(entry_count, space_usage):
    """The slots and stash of 64-bit words, and the build's failure word."""
    return (slot_count(entry_count, space_usage) + STASH_SLOTS) * 8 + 4


def compacting_bytes(entry_count, space_usage, distinct):
    """The basic table's arrays, three 32-bit words per slot for the build, and the keys."""
    slots = slot_count(entry_count, space_usage) + STASH_SLOTS
    return basic_bytes(entry_count, space_usage) + slots * 12 + distinct * 4


def multivalue_bytes(pairs, space_usage, distinct):
    """A basic table of the distinct keys, their (first, count) records and the keys
    themselves, the grouped values, and two words per pair for the build's scan."""
    return basic_bytes(distinct, space_usage) + distinct * 12 + pairs * 4 + pairs * 8
