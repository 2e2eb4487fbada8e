// Host launchers of the cuckoo core. Each launches through LaunchOverItems
// (hash_table/launch_geometry.h): one thread per item in blocks of THREADS_PER_BLOCK, on the
// default stream (lookups and fills: on the stream given), nothing when there are no items, and
// the launch checked. The templated ones exist for N = 2..5 and take the table's view under its
// N (HashTable::WithView).
#pragma once

#include "hash_table/cuckoo_device.cuh"

namespace Kesto::CuckooHashing {

void LaunchClearTable(unsigned count, unsigned long long value, unsigned long long* slots);

// 32-bit fill with clear_table<unsigned>.
void LaunchClearWords(unsigned count, unsigned value, unsigned* words, cudaStream_t stream = 0);

// Clears `failures`, then runs CuckooHash<N> over the n pairs into the view's slots.
template <unsigned N>
void LaunchCuckooHash(unsigned n_entries, const unsigned* keys, const unsigned* values,
                      CuckooView<N, unsigned long long> table, unsigned max_iterations,
                      unsigned* stash_count, unsigned* failures, unsigned* iterations_taken);

template <unsigned N>
void LaunchHashRetrieve(unsigned n_queries, const unsigned* keys,
                        CuckooView<N, const unsigned long long> table, unsigned* values,
                        cudaStream_t stream = 0);

// Sets *found (which the caller zeroes) when one of the keys is EMPTY_KEY.
void LaunchFindReservedKey(unsigned n_keys, const unsigned* keys, unsigned* found);

}  // namespace Kesto::CuckooHashing

// Instantiates a launcher template for every function count the tables use.
#define ORZA_FOR_EACH_FUNCTION_COUNT(INSTANTIATE) \
  INSTANTIATE(2)                                  \
  INSTANTIATE(3)                                  \
  INSTANTIATE(4)                                  \
  INSTANTIATE(5)
