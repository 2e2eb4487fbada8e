// Host launchers of the cuckoo core. Each computes its grid with launch_grid, launches on the
// default stream with blocks of THREADS_PER_BLOCK threads, and ends the process with its message
// if the runtime reports an error. A launcher with nothing to do launches nothing.
#pragma once

#include "hash_functions/hash_functions.cuh"

namespace Kesto::CuckooHashing {

void LaunchClearTable(unsigned count, unsigned long long value, unsigned long long* slots);

// 32-bit fill with clear_table<unsigned>.
void LaunchClearWords(unsigned count, unsigned value, unsigned* words);

// Clears `failures`, then runs CuckooHash<N> for N = hash_function_count (five functions for
// any count outside 2..4).
void LaunchCuckooHash(unsigned n_entries, unsigned hash_function_count, const unsigned* keys,
                      const unsigned* values, unsigned table_size, Functions<2> functions2,
                      Functions<3> functions3, Functions<4> functions4, Functions<5> functions5,
                      unsigned max_iterations, unsigned long long* slots, uint2 stash_pair,
                      unsigned* stash_count, unsigned* failures, unsigned* iterations_taken);

void LaunchHashRetrieve(unsigned n_queries, unsigned hash_function_count, const unsigned* keys,
                        unsigned table_size, const unsigned long long* slots,
                        Functions<2> functions2, Functions<3> functions3, Functions<4> functions4,
                        Functions<5> functions5, uint2 stash_pair, unsigned stash_count,
                        unsigned* values);

// Sets *found (which the caller zeroes) when one of the keys is EMPTY_KEY.
void LaunchFindReservedKey(unsigned n_keys, const unsigned* keys, unsigned* found);

}  // namespace Kesto::CuckooHashing
