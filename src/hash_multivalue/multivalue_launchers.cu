#include "common/error_check.h"
#include "hash_multivalue/multivalue_kernels.cuh"
#include "hash_multivalue/multivalue_launchers.h"
#include "hash_table/launch_geometry.h"

namespace Kesto::CuckooHashing {

namespace {
const dim3 kBlock(THREADS_PER_BLOCK, 1, 1);
}  // namespace

void LaunchCheckIfUnique(const unsigned* sorted_keys, unsigned* unique_flags, unsigned n) {
  if (n == 0) return;
  ORZA_LAUNCH(check_if_unique, launch_grid(n), kBlock, sorted_keys, unique_flags, n);
  ORZA_CHECK_LAST_ERROR("Failed to check uniqueness");
}

void LaunchCompactKeys(const unsigned* sorted_keys, const unsigned* unique_flags,
                       const unsigned* unique_offsets, uint2* value_runs, unsigned* distinct_keys,
                       unsigned n) {
  if (n == 0) return;
  ORZA_LAUNCH(compact_keys, launch_grid(n), kBlock, sorted_keys, unique_flags, unique_offsets,
              value_runs, distinct_keys, n);
  ORZA_CHECK_LAST_ERROR("Failed to compact the arrays.");
}

void LaunchCountValues(uint2* value_runs, unsigned n, unsigned distinct_count) {
  if (distinct_count == 0) return;
  ORZA_LAUNCH(count_values, launch_grid(distinct_count), kBlock, value_runs, n, distinct_count);
  ORZA_CHECK_LAST_ERROR("Failed to count number of values for each key.");
}

void LaunchPrepareIndices(unsigned distinct_count, unsigned* indices) {
  if (distinct_count == 0) return;
  ORZA_LAUNCH(prepare_indices, launch_grid(distinct_count), kBlock, distinct_count, indices);
  ORZA_CHECK_LAST_ERROR("Failed to create index array.");
}

void LaunchMultivalueRetrieve(unsigned n_queries, unsigned hash_function_count,
                              const unsigned* keys, unsigned table_size,
                              const unsigned long long* slots, const uint2* value_runs,
                              Functions<2> functions2, Functions<3> functions3,
                              Functions<4> functions4, Functions<5> functions5, uint2 stash_pair,
                              unsigned stash_count, uint2* results) {
  if (n_queries == 0) return;
  const dim3 grid = launch_grid(n_queries);
  switch (hash_function_count) {
    case 2:
      ORZA_LAUNCH(hash_retrieve_multi_sorted<2>, grid, kBlock, n_queries, keys, table_size, slots,
                  value_runs, functions2, stash_pair, stash_count, results);
      break;
    case 3:
      ORZA_LAUNCH(hash_retrieve_multi_sorted<3>, grid, kBlock, n_queries, keys, table_size, slots,
                  value_runs, functions3, stash_pair, stash_count, results);
      break;
    case 4:
      ORZA_LAUNCH(hash_retrieve_multi_sorted<4>, grid, kBlock, n_queries, keys, table_size, slots,
                  value_runs, functions4, stash_pair, stash_count, results);
      break;
    default:
      ORZA_LAUNCH(hash_retrieve_multi_sorted<5>, grid, kBlock, n_queries, keys, table_size, slots,
                  value_runs, functions5, stash_pair, stash_count, results);
      break;
  }
  ORZA_CHECK_LAST_ERROR("Retrieval failed.\n");
}

}  // namespace Kesto::CuckooHashing
