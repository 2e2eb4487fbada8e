// Host launchers of the compacting table, each through LaunchOverItems
// (hash_table/launch_geometry.h), on the default stream unless a stream is given. The templated
// ones exist for N = 2..5 and both key widths, and take a view under the table's N
// (HashTableOf::WithView): of the key slots for the build and the duplicate removal, of the
// slots for lookups.
#pragma once

#include "hash_compacting/moved_keys.cuh"
#include "hash_table/lookup_probe.cuh"

namespace Kesto::CuckooHashing {

// Sets the first `count` key slots to `value`.
void LaunchClearKeySlots(unsigned count, unsigned value, unsigned* key_slots);
void LaunchClearKeySlots(unsigned count, unsigned long long value, unsigned long long* key_slots);

template <unsigned N, class Key>
void LaunchCompactingBuild(unsigned n_keys, const Key* keys, CuckooView<N, Key, Key> key_table,
                           unsigned max_iterations, MovedKeysOf<Key> moved, unsigned* stash_count,
                           unsigned* failures);

// Over every key slot of the view, the stash included.
template <unsigned N, class Key>
void LaunchRemoveDuplicates(CuckooView<N, Key, Key> key_table, unsigned* unique_flags);

// The duplicate removal of a build that listed every key it moved: over the `listed` keys of
// `moved_keys`, then the flags of every key slot of the view.
template <unsigned N, class Key>
void LaunchRemoveMovedCopies(CuckooView<N, Key, Key> key_table, unsigned listed,
                             const Key* moved_keys, unsigned* unique_flags);

template <class Key>
void LaunchCompactDown(unsigned total_slots, SlotOf<Key>* slots, Key* unique_keys,
                       const Key* key_slots, const unsigned* unique_offsets);
inline void LaunchCompactDown(unsigned total_slots, unsigned long long* slots,
                              unsigned* unique_keys, const unsigned* key_slots,
                              const unsigned* unique_offsets) {
  LaunchCompactDown<unsigned>(total_slots, slots, unique_keys, key_slots, unique_offsets);
}

// On `stream`, without waiting.
template <unsigned N>
void LaunchCompactingRetrieve(unsigned n_queries, const unsigned* keys,
                              CuckooView<N, const unsigned long long> table, unsigned* results,
                              cudaStream_t stream = 0);
template <unsigned N>
void LaunchCompactingRetrieve(unsigned n_queries, const unsigned long long* keys,
                              ProbeView<N, unsigned long long> table, unsigned* results,
                              cudaStream_t stream = 0);

}  // namespace Kesto::CuckooHashing
