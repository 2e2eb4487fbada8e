// Host launchers of the compacting table. Each launches one thread per item on the default
// stream in blocks of THREADS_PER_BLOCK and ends the process with its message if the runtime
// reports an error; with nothing to do, nothing is launched. The templated kernels run in the
// instance for hash_function_count, the five-function one for any count outside 2..4.
#pragma once

#include "hash_functions/hash_functions.cuh"

namespace Kesto::CuckooHashing {

// Sets the first `count` key slots to `value`.
void LaunchClearKeySlots(unsigned count, unsigned value, unsigned* key_slots);

void LaunchCompactingBuild(unsigned n_keys, unsigned hash_function_count, const unsigned* keys,
                           unsigned slot_count, Functions<2> functions2, Functions<3> functions3,
                           Functions<4> functions4, Functions<5> functions5, uint2 stash_pair,
                           unsigned max_iterations, unsigned* key_slots, unsigned* stash_count,
                           unsigned* failures);

// `total_slots` is slot_count + STASH_SLOT_COUNT: every key slot, the stash included.
void LaunchRemoveDuplicates(unsigned hash_function_count, unsigned slot_count, unsigned total_slots,
                            Functions<2> functions2, Functions<3> functions3,
                            Functions<4> functions4, Functions<5> functions5, uint2 stash_pair,
                            unsigned* key_slots, unsigned* unique_flags);

void LaunchCompactDown(unsigned total_slots, unsigned long long* slots, unsigned* unique_keys,
                       const unsigned* key_slots, const unsigned* unique_offsets);

void LaunchCompactingRetrieve(unsigned n_queries, unsigned hash_function_count,
                              const unsigned* keys, unsigned slot_count,
                              const unsigned long long* slots, Functions<2> functions2,
                              Functions<3> functions3, Functions<4> functions4,
                              Functions<5> functions5, uint2 stash_pair, unsigned stash_size,
                              unsigned* results);

}  // namespace Kesto::CuckooHashing
