#include "common/error_check.h"
#include "hash_table/cuckoo_kernels.cuh"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"

namespace Kesto::CuckooHashing {

namespace {

__global__ void find_reserved_key(const unsigned n_keys, const unsigned* keys, unsigned* found) {
  const unsigned i = global_thread_index();
  if (i < n_keys && keys[i] == EMPTY_KEY) racy_store(found, 1u);
}

const dim3 kBlock(THREADS_PER_BLOCK, 1, 1);

}  // namespace

void LaunchClearTable(unsigned count, unsigned long long value, unsigned long long* slots) {
  if (count == 0) return;
  ORZA_LAUNCH(clear_table<unsigned long long>, launch_grid(count), kBlock, count, value, slots);
  ORZA_CHECK_LAST_ERROR("Error occurred during hash table clear.\n");
}

void LaunchClearWords(unsigned count, unsigned value, unsigned* words, cudaStream_t stream) {
  if (count == 0) return;
  ORZA_LAUNCH_ON(clear_table<unsigned>, launch_grid(count), kBlock, stream, count, value, words);
  ORZA_CHECK_LAST_ERROR("Error occurred during hash table clear.\n");
}

template <unsigned N>
void LaunchCuckooHash(unsigned n_entries, const unsigned* keys, const unsigned* values,
                      CuckooView<N, unsigned long long> table, unsigned max_iterations,
                      unsigned* stash_count, unsigned* failures, unsigned* iterations_taken) {
  cudaMemset(failures, 0, sizeof(unsigned));  // its result is left to the error check below
  if (n_entries == 0) return;
  ORZA_LAUNCH_FOR_N(CuckooHash, N, launch_grid(n_entries), kBlock, n_entries, keys, values,
                    table.slot_count, table.functions, max_iterations, table.slots,
                    table.stash_pair, stash_count, failures, iterations_taken);
  ORZA_CHECK_LAST_ERROR("Error occurred during hash table build.\n");
}

template <unsigned N>
void LaunchHashRetrieve(unsigned n_queries, const unsigned* keys,
                        CuckooView<N, const unsigned long long> table, unsigned* values,
                        cudaStream_t stream) {
  if (n_queries == 0) return;
  unsigned* const no_probe_counts = nullptr;
  ORZA_LAUNCH_FOR_N_ON(hash_retrieve, N, launch_grid(n_queries), kBlock, stream, n_queries, keys,
                       table.slot_count, table.slots, table.functions, table.stash_pair,
                       table.stash_count, values, no_probe_counts);
  ORZA_CHECK_LAST_ERROR("Retrieval failed.\n");
}

#define ORZA_INSTANTIATE_CORE_LAUNCHERS(N)                                                  \
  template void LaunchCuckooHash<N>(unsigned, const unsigned*, const unsigned*,             \
                                    CuckooView<N, unsigned long long>, unsigned, unsigned*, \
                                    unsigned*, unsigned*);                                  \
  template void LaunchHashRetrieve<N>(unsigned, const unsigned*,                            \
                                      CuckooView<N, const unsigned long long>, unsigned*,     \
                                      cudaStream_t);
ORZA_FOR_EACH_FUNCTION_COUNT(ORZA_INSTANTIATE_CORE_LAUNCHERS)

void LaunchFindReservedKey(unsigned n_keys, const unsigned* keys, unsigned* found) {
  if (n_keys == 0) return;
  ORZA_LAUNCH(find_reserved_key, launch_grid(n_keys), kBlock, n_keys, keys, found);
  ORZA_CHECK_LAST_ERROR("Failed to check the keys.\n");
}

}  // namespace Kesto::CuckooHashing
