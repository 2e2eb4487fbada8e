#include "common/error_check.h"
#include "hash_multivalue/multivalue_kernels.cuh"
#include "hash_multivalue/multivalue_launchers.h"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"

namespace Kesto::CuckooHashing {

template <class Key>
void LaunchCheckIfUnique(const Key* sorted_keys, unsigned* unique_flags, unsigned n) {
  LaunchOverItems(n, "Failed to check uniqueness", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(check_if_unique<Key>, grid, block, sorted_keys, unique_flags, n);
  });
}

template <class Key>
void LaunchCompactKeys(const Key* sorted_keys, const unsigned* unique_flags,
                       const unsigned* unique_offsets, uint2* value_runs, Key* distinct_keys,
                       unsigned n) {
  LaunchOverItems(n, "Failed to compact the arrays.", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(compact_keys<Key>, grid, block, sorted_keys, unique_flags, unique_offsets,
                value_runs, distinct_keys, n);
  });
}

#define ORZA_INSTANTIATE_MULTIVALUE_KEY_LAUNCHERS(Key)                                             \
  template void LaunchCheckIfUnique<Key>(const Key*, unsigned*, unsigned);                         \
  template void LaunchCompactKeys<Key>(const Key*, const unsigned*, const unsigned*, uint2*, Key*, \
                                       unsigned);
ORZA_INSTANTIATE_MULTIVALUE_KEY_LAUNCHERS(unsigned)
ORZA_INSTANTIATE_MULTIVALUE_KEY_LAUNCHERS(unsigned long long)

void LaunchCountValues(uint2* value_runs, unsigned n, unsigned distinct_count) {
  LaunchOverItems(distinct_count, "Failed to count number of values for each key.",
                  [&](dim3 grid, dim3 block) {
                    ORZA_LAUNCH(count_values, grid, block, value_runs, n, distinct_count);
                  });
}

void LaunchPrepareIndices(unsigned distinct_count, unsigned* indices) {
  LaunchOverItems(distinct_count, "Failed to create index array.", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(prepare_indices, grid, block, distinct_count, indices);
  });
}

template <unsigned N>
void LaunchMultivalueRetrieve(unsigned n_queries, const unsigned* keys,
                              CuckooView<N, const unsigned long long> table,
                              const uint2* value_runs, uint2* results, cudaStream_t stream) {
  LaunchOverItems(n_queries, "Retrieval failed.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N_ON(hash_retrieve_multi_sorted, N, grid, block, stream, n_queries, keys,
                         table.slot_count, table.slots, value_runs, table.functions,
                         table.stash_pair, table.stash_count, results);
  });
}

template <unsigned N>
void LaunchMultivalueRetrieve(unsigned n_queries, const unsigned long long* keys,
                              ProbeView<N, unsigned long long> table, const uint2* value_runs,
                              uint2* results, cudaStream_t stream) {
  LaunchOverItems(n_queries, "Retrieval failed.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N_ON(hash_retrieve_multi_wide, N, grid, block, stream, n_queries, keys, table,
                         value_runs, results);
  });
}

#define ORZA_INSTANTIATE_MULTIVALUE_LAUNCHERS(N)                                                   \
  template void LaunchMultivalueRetrieve<N>(unsigned, const unsigned*,                             \
                                            CuckooView<N, const unsigned long long>, const uint2*, \
                                            uint2*, cudaStream_t);                                 \
  template void LaunchMultivalueRetrieve<N>(unsigned, const unsigned long long*,                   \
                                            ProbeView<N, unsigned long long>, const uint2*,        \
                                            uint2*, cudaStream_t);
ORZA_FOR_EACH_FUNCTION_COUNT(ORZA_INSTANTIATE_MULTIVALUE_LAUNCHERS)

}  // namespace Kesto::CuckooHashing
