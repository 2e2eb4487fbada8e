// Host launchers of the cuckoo core. Each launches through LaunchOverItems
// (hash_table/launch_geometry.h): one thread per item in blocks of THREADS_PER_BLOCK, on the
// default stream (lookups and fills: on the stream given), nothing when there are no items, and
// the launch checked. The templated ones exist for N = 2..5 and take the table's view under its
// N (HashTable::WithView).
#pragma once

#include "hash_table/lookup_probe.cuh"

namespace Kesto::CuckooHashing {

void LaunchClearTable(unsigned count, unsigned long long value, unsigned long long* slots);
void LaunchClearTable(unsigned count, WideSlot value, WideSlot* slots);

// 32-bit fill with clear_table<unsigned>.
void LaunchClearWords(unsigned count, unsigned value, unsigned* words, cudaStream_t stream = 0);

// Clears `failures`, then runs CuckooHash<N> over the n pairs into the view's slots.
template <unsigned N>
void LaunchCuckooHash(unsigned n_entries, const unsigned* keys, const unsigned* values,
                      CuckooView<N, unsigned long long> table, unsigned max_iterations,
                      unsigned* stash_count, unsigned* failures, unsigned* iterations_taken);

// 64-bit keys: clears `failures`, then runs CuckooHashWide<N>, which places an entry (word,
// position) for each key into the view's entry slots; LaunchPlaceWideEntries then writes the
// keys and values at their places in the table's wide slots and leaves every entry slot empty.
// Unless `reserved_found` is null, a key 0xFFFFFFFFFFFFFFFF sets it and fails the attempt.
template <unsigned N>
void LaunchCuckooHashWide(unsigned n_entries, const unsigned long long* keys,
                          CuckooView<N, unsigned long long> entries, unsigned max_iterations,
                          unsigned* stash_count, unsigned* failures, unsigned* reserved_found);
void LaunchPlaceWideEntries(unsigned total_slots, unsigned long long* entries,
                            const unsigned long long* keys, const unsigned* values,
                            WideSlot* slots);

template <unsigned N>
void LaunchHashRetrieve(unsigned n_queries, const unsigned* keys,
                        CuckooView<N, const unsigned long long> table, unsigned* values,
                        cudaStream_t stream = 0);
template <unsigned N>
void LaunchHashRetrieve(unsigned n_queries, const unsigned long long* keys,
                        ProbeView<N, unsigned long long> table, unsigned* values,
                        cudaStream_t stream = 0);

// Sets *found (which the caller zeroes) when one of the keys is the reserved key of its width
// (EMPTY_KEY, EMPTY_WIDE_KEY).
void LaunchFindReservedKey(unsigned n_keys, const unsigned* keys, unsigned* found);
void LaunchFindReservedKey(unsigned n_keys, const unsigned long long* keys, unsigned* found);

}  // namespace Kesto::CuckooHashing

// Instantiates a launcher template for every function count the tables use.
#define ORZA_FOR_EACH_FUNCTION_COUNT(INSTANTIATE) \
  INSTANTIATE(2)                                  \
  INSTANTIATE(3)                                  \
  INSTANTIATE(4)                                  \
  INSTANTIATE(5)
