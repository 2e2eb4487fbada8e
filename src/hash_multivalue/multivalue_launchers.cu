#include "common/error_check.h"
#include "hash_multivalue/multivalue_kernels.cuh"
#include "hash_multivalue/multivalue_launchers.h"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"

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

template <unsigned N>
void LaunchMultivalueRetrieve(unsigned n_queries, const unsigned* keys,
                              CuckooView<N, const unsigned long long> table,
                              const uint2* value_runs, uint2* results, cudaStream_t stream) {
  if (n_queries == 0) return;
  ORZA_LAUNCH_FOR_N_ON(hash_retrieve_multi_sorted, N, launch_grid(n_queries), kBlock, stream,
                       n_queries, keys, table.slot_count, table.slots, value_runs,
                       table.functions, table.stash_pair, table.stash_count, results);
  ORZA_CHECK_LAST_ERROR("Retrieval failed.\n");
}

#define ORZA_INSTANTIATE_MULTIVALUE_LAUNCHERS(N) \
  template void LaunchMultivalueRetrieve<N>(     \
      unsigned, const unsigned*, CuckooView<N, const unsigned long long>, const uint2*, uint2*, \
      cudaStream_t);
ORZA_FOR_EACH_FUNCTION_COUNT(ORZA_INSTANTIATE_MULTIVALUE_LAUNCHERS)

}  // namespace Kesto::CuckooHashing
