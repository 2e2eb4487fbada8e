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

template <unsigned N>
void LaunchCompactingBuild(unsigned n_keys, const unsigned* keys, CuckooView<N, unsigned> key_table,
                           unsigned max_iterations, MovedKeys moved, unsigned* stash_count,
                           unsigned* failures) {
  LaunchOverItems(n_keys, "Failed to build.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N(hash_build_compacting, N, grid, block, n_keys, keys, key_table.slot_count,
                      key_table.functions, key_table.stash_pair, max_iterations, key_table.slots,
                      moved, stash_count, failures);
  });
}

template <unsigned N>
void LaunchRemoveDuplicates(CuckooView<N, unsigned> key_table, unsigned* unique_flags) {
  const unsigned total_slots = key_table.slot_count + STASH_SLOT_COUNT;
  LaunchOverItems(total_slots, "!!! Failed to remove duplicates. \n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N(hash_remove_duplicates, N, grid, block, key_table.slot_count, total_slots,
                      key_table.functions, key_table.stash_pair, key_table.slots, unique_flags);
  });
}

template <unsigned N>
void LaunchRemoveMovedCopies(CuckooView<N, unsigned> key_table, unsigned listed,
                             const unsigned* moved_keys, unsigned* unique_flags) {
  LaunchOverItems(listed, "!!! Failed to remove duplicates. \n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N(hash_remove_moved_copies, N, grid, block, listed, moved_keys, key_table);
  });
  const unsigned total_slots = key_table.slot_count + STASH_SLOT_COUNT;
  LaunchOverItems(total_slots, "!!! Failed to remove duplicates. \n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(hash_flag_occupied, grid, block, total_slots, key_table.slots, unique_flags);
  });
}

void LaunchCompactDown(unsigned total_slots, unsigned long long* slots, unsigned* unique_keys,
                       const unsigned* key_slots, const unsigned* unique_offsets) {
  LaunchOverItems(total_slots, "Compact down failed.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(hash_compact_down, grid, block, total_slots, slots, unique_keys, key_slots,
                unique_offsets);
  });
}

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

#define ORZA_INSTANTIATE_COMPACTING_LAUNCHERS(N)                                                \
  template void LaunchCompactingBuild<N>(unsigned, const unsigned*, CuckooView<N, unsigned>,    \
                                         unsigned, MovedKeys, unsigned*, unsigned*);            \
  template void LaunchRemoveDuplicates<N>(CuckooView<N, unsigned>, unsigned*);                  \
  template void LaunchRemoveMovedCopies<N>(CuckooView<N, unsigned>, unsigned, const unsigned*,  \
                                           unsigned*);                                          \
  template void LaunchCompactingRetrieve<N>(unsigned, const unsigned*,                          \
                                            CuckooView<N, const unsigned long long>, unsigned*, \
                                            cudaStream_t);
ORZA_FOR_EACH_FUNCTION_COUNT(ORZA_INSTANTIATE_COMPACTING_LAUNCHERS)

}  // namespace Kesto::CuckooHashing
