#!/usr/bin/env python3
"""Writes the seed corpus of the public-interface fuzzer (tests/fuzz/corpus/): short operation
sequences in the byte encoding that api_fuzzer.cpp decodes, one per behaviour worth starting
from. Run it after changing the encoding; libFuzzer grows its own corpus from these."""
import os
import struct

(CREATE, INSERT, RETRIEVE, GETTERS, DESTROY, FOREIGN, REPLACE_LIBRARY, NULL_ARGUMENTS,
 BAD_ARRAYS, WRONG_KIND_HANDLES, ALLOCATION_FAULT, DISTINCT_KEYS) = range(12)
# Faults of BAD_ARRAYS, in the bits 1..2 of its choice byte.
NULL_ARRAY, SHORT_ARRAY, HOST_ARRAY, FREED_ARRAY = range(4)
# Indices into kSpaceUsages of api_fuzzer.cpp.
USAGE_125, USAGE_103, USAGE_110, USAGE_200, USAGE_150, USAGE_BELOW_103, USAGE_102 = range(7)
USAGE_NAN = 10
# The key modes of ReadBatch in api_fuzzer.cpp, in its order.
POOL, RANDOM_WORDS, STRIDED, SEQUENTIAL_OR_RESERVED = range(4)


def u8(value):
    return struct.pack("<B", value)


def u16(value):
    return struct.pack("<H", value)


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def u64(value):
    return struct.pack("<Q", value & 0xFFFFFFFFFFFFFFFF)


# The high bit of a creation's kind byte makes a table of 64-bit keys, whose keys the input then
# gives as 64-bit words.
WIDE = 0x80


def create(kind, entries, usage_index, wide=False):
    return u8(CREATE) + u8(kind | (WIDE if wide else 0)) + u16(entries) + u8(usage_index)


def insert(table, keys, mode=RANDOM_WORDS, pool=0, stride_shift=0, wide=False):
    body = u8(INSERT) + u8(table) + u16(len(keys)) + u8(mode) + u8(pool) + u8(stride_shift)
    for i, key in enumerate(keys):
        if mode == RANDOM_WORDS:
            body += u64(key) if wide else u32(key)
        elif mode in (POOL, SEQUENTIAL_OR_RESERVED):
            body += u8(key)
        body += u32(i * 7 + 1)
    return body


def retrieve(table, queries, wide=False):
    body = u8(RETRIEVE) + u8(table) + u8(len(queries))
    for query in queries:
        if query is None:
            body += u8(0xFF)
        else:
            body += u8(0) + (u64(query) if wide else u32(query))
    return body


def bad_array(table, fault, insert, keys, count, short_count=0):
    choice = (1 if insert else 0) | fault << 1 | (8 if keys else 0)
    return u8(BAD_ARRAYS) + u8(table) + u8(choice) + u16(count - 1) + u16(short_count)


def seeds():
    randoms = [(i * 2654435761) & 0xFFFFFFFE for i in range(1, 101)]
    for kind in (0, 1, 2):
        yield f"round_trip_kind{kind}", (create(kind, 100, USAGE_125) + insert(0, randoms) +
                                         retrieve(0, [1, 2, None]) + u8(GETTERS) + u8(0) +
                                         u8(DESTROY) + u8(0) + u8(0))
        yield f"duplicates_kind{kind}", (create(kind, 200, USAGE_110) +
                                         insert(0, [i % 13 for i in range(200)], POOL, 13, 4) +
                                         retrieve(0, [0, 16, None]))
        yield f"rebuild_kind{kind}", (create(kind, 64, USAGE_103) + insert(0, randoms[:64]) +
                                      insert(0, list(range(30)), STRIDED, 0, 16) +
                                      insert(0, [], RANDOM_WORDS))
        yield f"reserved_key_kind{kind}", (create(kind, 10, USAGE_125) +
                                           insert(0, [1, 2, 3]) +
                                           insert(0, [1, 0xFF, 3], SEQUENTIAL_OR_RESERVED))
        yield f"over_capacity_kind{kind}", (create(kind, 8, USAGE_125) +
                                            insert(0, [5] * 16, POOL, 1, 0))
        yield f"orphaned_kind{kind}", (create(kind, 50, USAGE_150) + u8(REPLACE_LIBRARY) +
                                       insert(0, randoms[:50]) + retrieve(0, [None]))
        yield f"bad_arrays_kind{kind}", (create(kind, 100, USAGE_125) + insert(0, randoms) +
                                         b"".join(bad_array(0, fault, insert_call, keys, 100, 60)
                                                  for fault in range(4)
                                                  for insert_call in (True, False)
                                                  for keys in (True, False)) +
                                         retrieve(0, [1, None]))
        yield f"allocation_faults_kind{kind}", (
            create(kind, 100, USAGE_125) + insert(0, randoms) +
            b"".join(u8(ALLOCATION_FAULT) + u8(nth - 1) + u8(1) + insert(0, randoms[:80])[1:]
                     for nth in range(1, 7)) +
            b"".join(u8(ALLOCATION_FAULT) + u8(nth - 1) + u8(0) + create(kind, 50, USAGE_125)[1:]
                     for nth in range(1, 6)) +
            retrieve(0, [1, None]))
        yield f"distinct_keys_kind{kind}", (create(kind, 200, USAGE_125) +
                                            u8(DISTINCT_KEYS) + u8(0) +
                                            insert(0, [i % 37 for i in range(200)], POOL, 37, 3) +
                                            u8(DISTINCT_KEYS) + u8(0) +
                                            insert(0, [1, 0xFF, 3], SEQUENTIAL_OR_RESERVED) +
                                            u8(DISTINCT_KEYS) + u8(0))
        yield f"wrong_kind_handles_kind{kind}", (create(kind, 40, USAGE_125) +
                                                 insert(0, randoms[:40]) +
                                                 u8(WRONG_KIND_HANDLES) + u8(0) +
                                                 retrieve(0, [1, None]))
    # Tables of 64-bit keys: keys that share their low or their high half, both ends of the range
    # and the reserved key 2^64 - 1.
    wide_randoms = [(i * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFE for i in range(1, 61)]
    wide_randoms += [(i << 32) | 7 for i in range(1, 21)] + [(7 << 32) | i for i in range(1, 21)]
    wide_edges = [0, 1, 0xFFFFFFFF, 1 << 32, 1 << 63, 0xFFFFFFFFFFFFFFFE]
    for kind in (0, 1, 2):
        yield f"wide_round_trip_kind{kind}", (
            create(kind, 100, USAGE_125, wide=True) + insert(0, wide_randoms, wide=True) +
            retrieve(0, wide_edges + [wide_randoms[0] ^ (1 << 40), None], wide=True) +
            u8(GETTERS) + u8(0) + u8(DISTINCT_KEYS) + u8(0) + u8(DESTROY) + u8(0) + u8(0))
        yield f"wide_duplicates_kind{kind}", (
            create(kind, 200, USAGE_110, wide=True) +
            insert(0, [i % 13 for i in range(200)], POOL, 13, 45, wide=True) +
            u8(DISTINCT_KEYS) + u8(0) + retrieve(0, [0, 13 << 45, None], wide=True))
        yield f"wide_edges_kind{kind}", (
            create(kind, 10, USAGE_125, wide=True) + insert(0, wide_edges, wide=True) +
            insert(0, [1, 0xFF, 3], SEQUENTIAL_OR_RESERVED, wide=True) +
            insert(0, list(range(10)), STRIDED, 0, 63, wide=True) +
            retrieve(0, wide_edges + [None], wide=True))
        yield f"wide_bad_arrays_kind{kind}", (
            create(kind, 100, USAGE_125, wide=True) + insert(0, wide_randoms[:100], wide=True) +
            b"".join(bad_array(0, fault, insert_call, keys, 100, 60)
                     for fault in range(4)
                     for insert_call in (True, False)
                     for keys in (True, False)) +
            retrieve(0, [1, None], wide=True))
        yield f"wide_allocation_faults_kind{kind}", (
            create(kind, 100, USAGE_125, wide=True) + insert(0, wide_randoms, wide=True) +
            b"".join(u8(ALLOCATION_FAULT) + u8(nth - 1) + u8(1) +
                     insert(0, wide_randoms[:80], wide=True)[1:]
                     for nth in range(1, 8)) +
            b"".join(u8(ALLOCATION_FAULT) + u8(nth - 1) + u8(0) +
                     create(kind, 50, USAGE_125, wide=True)[1:]
                     for nth in range(1, 6)) +
            retrieve(0, [1, None], wide=True))
        # A table of each width side by side, each refused by the other width's functions.
        yield f"mixed_widths_kind{kind}", (
            create(kind, 40, USAGE_125) + create(kind, 40, USAGE_125, wide=True) +
            insert(0, randoms[:40]) + insert(1, wide_randoms[:40], wide=True) +
            u8(GETTERS) + u8(0) + u8(GETTERS) + u8(1) + u8(WRONG_KIND_HANDLES) + u8(1) +
            retrieve(0, [1, None]) + retrieve(1, [1, None], wide=True))
    yield "refused_configurations", (create(0, 100, USAGE_102) + create(0, 100, USAGE_BELOW_103) +
                                     create(0, 100, USAGE_NAN) + create(3, 10, USAGE_125) +
                                     create(9, 10, USAGE_125) + create(0, 0, USAGE_125) +
                                     insert(0, []) + create(0, 4000, 200) + u32(0x7F7FFFFF))
    yield "refused_wide_configurations", (
        create(0, 100, USAGE_102, wide=True) + create(3, 10, USAGE_125, wide=True) +
        create(2, 0, USAGE_125, wide=True) + create(1, 0, USAGE_125, wide=True) +
        insert(0, [], wide=True) + create(0, 4000, 200, wide=True) + u32(0x7F7FFFFF))
    yield "handles", (create(0, 10, USAGE_125) + u8(DESTROY) + u8(0) + u8(0) + u8(FOREIGN) +
                      u8(0) + u8(FOREIGN) + u8(200) + u32(0xDEADBEEF) + u8(NULL_ARGUMENTS) +
                      create(1, 10, USAGE_200) + create(2, 10, USAGE_200) + u8(GETTERS) + u8(1))


def main():
    directory = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(directory, name), "wb") as seed:
            seed.write(data)


if __name__ == "__main__":
    main()
