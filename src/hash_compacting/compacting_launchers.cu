#include "common/error_check.h"
#include "hash_compacting/compacting_kernels.cuh"
#include "hash_compacting/compacting_launchers.h"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"

namespace Kesto::CuckooHashing {

namespace {
const dim3 kBlock(THREADS_PER_BLOCK, 1, 1);
}  // namespace

void LaunchClearKeySlots(unsigned count, unsigned value, unsigned* key_slots) {
  // The same fill as any other word array, with the same message on error.
  LaunchClearWords(count, value, key_slots);
}

void LaunchCompactingBuild(unsigned n_keys, unsigned hash_function_count, const unsigned* keys,
                           unsigned slot_count, Functions<2> functions2, Functions<3> functions3,
                           Functions<4> functions4, Functions<5> functions5, uint2 stash_pair,
                           unsigned max_iterations, unsigned* key_slots, unsigned* stash_count,
                           unsigned* failures) {
  if (n_keys == 0) return;
  const dim3 grid = launch_grid(n_keys);
  switch (hash_function_count) {
    case 2:
      ORZA_LAUNCH(hash_build_compacting<2>, grid, kBlock, n_keys, keys, slot_count, functions2,
                  stash_pair, max_iterations, key_slots, stash_count, failures);
      break;
    case 3:
      ORZA_LAUNCH(hash_build_compacting<3>, grid, kBlock, n_keys, keys, slot_count, functions3,
                  stash_pair, max_iterations, key_slots, stash_count, failures);
      break;
    case 4:
      ORZA_LAUNCH(hash_build_compacting<4>, grid, kBlock, n_keys, keys, slot_count, functions4,
                  stash_pair, max_iterations, key_slots, stash_count, failures);
      break;
    default:
      ORZA_LAUNCH(hash_build_compacting<5>, grid, kBlock, n_keys, keys, slot_count, functions5,
                  stash_pair, max_iterations, key_slots, stash_count, failures);
      break;
  }
  ORZA_CHECK_LAST_ERROR("Failed to build.\n");
}

void LaunchRemoveDuplicates(unsigned hash_function_count, unsigned slot_count, unsigned total_slots,
                            Functions<2> functions2, Functions<3> functions3,
                            Functions<4> functions4, Functions<5> functions5, uint2 stash_pair,
                            unsigned* key_slots, unsigned* unique_flags) {
  if (total_slots == 0) return;
  const dim3 grid = launch_grid(total_slots);
  switch (hash_function_count) {
    case 2:
      ORZA_LAUNCH(hash_remove_duplicates<2>, grid, kBlock, slot_count, total_slots, functions2,
                  stash_pair, key_slots, unique_flags);
      break;
    case 3:
      ORZA_LAUNCH(hash_remove_duplicates<3>, grid, kBlock, slot_count, total_slots, functions3,
                  stash_pair, key_slots, unique_flags);
      break;
    case 4:
      ORZA_LAUNCH(hash_remove_duplicates<4>, grid, kBlock, slot_count, total_slots, functions4,
                  stash_pair, key_slots, unique_flags);
      break;
    default:
      ORZA_LAUNCH(hash_remove_duplicates<5>, grid, kBlock, slot_count, total_slots, functions5,
                  stash_pair, key_slots, unique_flags);
      break;
  }
  ORZA_CHECK_LAST_ERROR("!!! Failed to remove duplicates. \n");
}

void LaunchCompactDown(unsigned total_slots, unsigned long long* slots, unsigned* unique_keys,
                       const unsigned* key_slots, const unsigned* unique_offsets) {
  if (total_slots == 0) return;
  ORZA_LAUNCH(hash_compact_down, launch_grid(total_slots), kBlock, total_slots, slots, unique_keys,
              key_slots, unique_offsets);
  ORZA_CHECK_LAST_ERROR("Compact down failed.\n");
}

void LaunchCompactingRetrieve(unsigned n_queries, unsigned hash_function_count,
                              const unsigned* keys, unsigned slot_count,
                              const unsigned long long* slots, Functions<2> functions2,
                              Functions<3> functions3, Functions<4> functions4,
                              Functions<5> functions5, uint2 stash_pair, unsigned stash_size,
                              unsigned* results) {
  if (n_queries == 0) return;
  const dim3 grid = launch_grid(n_queries);
  unsigned* const no_probe_counts = nullptr;
  switch (hash_function_count) {
    case 2:
      ORZA_LAUNCH(hash_retrieve_compacting<2>, grid, kBlock, n_queries, keys, slot_count, slots,
                  functions2, stash_pair, stash_size, results, no_probe_counts);
      break;
    case 3:
      ORZA_LAUNCH(hash_retrieve_compacting<3>, grid, kBlock, n_queries, keys, slot_count, slots,
                  functions3, stash_pair, stash_size, results, no_probe_counts);
      break;
    case 4:
      ORZA_LAUNCH(hash_retrieve_compacting<4>, grid, kBlock, n_queries, keys, slot_count, slots,
                  functions4, stash_pair, stash_size, results, no_probe_counts);
      break;
    default:
      ORZA_LAUNCH(hash_retrieve_compacting<5>, grid, kBlock, n_queries, keys, slot_count, slots,
                  functions5, stash_pair, stash_size, results, no_probe_counts);
      break;
  }
  ORZA_CHECK_LAST_ERROR("Retrieval failed.\n");
}

}  // namespace Kesto::CuckooHashing
