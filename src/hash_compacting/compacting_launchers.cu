#include "common/error_check.h"
#include "hash_compacting/compacting_kernels.cuh"
#include "hash_compacting/compacting_launchers.h"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"

namespace Kesto::CuckooHashing {

void LaunchClearKeySlots(unsigned count, unsigned value, unsigned* key_slots) {
  // The same fill as any other word array, with the same message on error.
  LaunchClearWords(count, value, key_slots);
}

void LaunchClearKeySlots(unsigned count, unsigned long long value, unsigned long long* key_slots) {
  LaunchClearTable(count, value, key_slots);
}

template <unsigned N, class Key>
void LaunchCompactingBuild(unsigned n_keys, const Key* keys, CuckooView<N, Key, Key> key_table,
                           unsigned max_iterations, MovedKeysOf<Key> moved, unsigned* stash_count,
                           unsigned* failures) {
  LaunchOverItems(n_keys, "Failed to build.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N_KEY(hash_build_compacting, N, Key, grid, block, n_keys, keys,
                          key_table.slot_count, key_table.functions, key_table.stash_pair,
                          max_iterations, key_table.slots, moved, stash_count, failures);
  });
}

template <unsigned N, class Key>
void LaunchRemoveDuplicates(CuckooView<N, Key, Key> key_table, unsigned* unique_flags) {
  const unsigned total_slots = key_table.slot_count + STASH_SLOT_COUNT;
  LaunchOverItems(total_slots, "!!! Failed to remove duplicates. \n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N_KEY(hash_remove_duplicates, N, Key, grid, block, key_table.slot_count,
                          total_slots, key_table.functions, key_table.stash_pair, key_table.slots,
                          unique_flags);
  });
}

template <unsigned N, class Key>
void LaunchRemoveMovedCopies(CuckooView<N, Key, Key> key_table, unsigned listed,
                             const Key* moved_keys, unsigned* unique_flags) {
  LaunchOverItems(listed, "!!! Failed to remove duplicates. \n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N_KEY(hash_remove_moved_copies, N, Key, grid, block, listed, moved_keys,
                          key_table);
  });
  const unsigned total_slots = key_table.slot_count + STASH_SLOT_COUNT;
  LaunchOverItems(total_slots, "!!! Failed to remove duplicates. \n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(hash_flag_occupied<Key>, grid, block, total_slots, key_table.slots, unique_flags);
  });
}

template <class Key>
void LaunchCompactDown(unsigned total_slots, SlotOf<Key>* slots, Key* unique_keys,
                       const Key* key_slots, const unsigned* unique_offsets) {
  LaunchOverItems(total_slots, "Compact down failed.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(hash_compact_down<Key>, grid, block, total_slots, slots, unique_keys, key_slots,
                unique_offsets);
  });
}

template void LaunchCompactDown<unsigned>(unsigned, SlotOf<unsigned>*, unsigned*, const unsigned*,
                                          const unsigned*);
template void LaunchCompactDown<unsigned long long>(unsigned, SlotOf<unsigned long long>*,
                                                    unsigned long long*, const unsigned long long*,
                                                    const unsigned*);

template <unsigned N>
void LaunchCompactingRetrieve(unsigned n_queries, const unsigned* keys,
                              CuckooView<N, const unsigned long long> table, unsigned* results,
                              cudaStream_t stream) {
  unsigned* const no_probe_counts = nullptr;
  LaunchOverItems(n_queries, "Retrieval failed.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N_ON(hash_retrieve_compacting, N, grid, block, stream, n_queries, keys,
                         table.slot_count, table.slots, table.functions, table.stash_pair,
                         table.stash_count, results, no_probe_counts);
  });
}

template <unsigned N>
void LaunchCompactingRetrieve(unsigned n_queries, const unsigned long long* keys,
                              ProbeView<N, unsigned long long> table, unsigned* results,
                              cudaStream_t stream) {
  LaunchOverItems(n_queries, "Retrieval failed.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N_ON(hash_retrieve_compacting_wide, N, grid, block, stream, n_queries, keys,
                         table, results);
  });
}

#define ORZA_INSTANTIATE_COMPACTING_LAUNCHERS_FOR_KEY(N, Key)                                    \
  template void LaunchCompactingBuild<N, Key>(unsigned, const Key*, CuckooView<N, Key, Key>,     \
                                              unsigned, MovedKeysOf<Key>, unsigned*, unsigned*); \
  template void LaunchRemoveDuplicates<N, Key>(CuckooView<N, Key, Key>, unsigned*);              \
  template void LaunchRemoveMovedCopies<N, Key>(CuckooView<N, Key, Key>, unsigned, const Key*,   \
                                                unsigned*);
#define ORZA_INSTANTIATE_COMPACTING_LAUNCHERS(N)                                                \
  ORZA_INSTANTIATE_COMPACTING_LAUNCHERS_FOR_KEY(N, unsigned)                                    \
  ORZA_INSTANTIATE_COMPACTING_LAUNCHERS_FOR_KEY(N, unsigned long long)                          \
  template void LaunchCompactingRetrieve<N>(unsigned, const unsigned*,                          \
                                            CuckooView<N, const unsigned long long>, unsigned*, \
                                            cudaStream_t);                                      \
  template void LaunchCompactingRetrieve<N>(unsigned, const unsigned long long*,                \
                                            ProbeView<N, unsigned long long>, unsigned*,        \
                                            cudaStream_t);
ORZA_FOR_EACH_FUNCTION_COUNT(ORZA_INSTANTIATE_COMPACTING_LAUNCHERS)

}  // namespace Kesto::CuckooHashing
