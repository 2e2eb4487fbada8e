#include "common/error_check.h"
#include "hash_table/cuckoo_kernels.cuh"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"

namespace Kesto::CuckooHashing {

namespace {

__global__ void find_reserved_key(const unsigned n_keys, const unsigned* keys, unsigned* found) {
  run_per_item([=](unsigned i) {
    if (i < n_keys && keys[i] == EMPTY_KEY) racy_store(found, 1u);
  });
}

}  // namespace

void LaunchClearTable(unsigned count, unsigned long long value, unsigned long long* slots) {
  LaunchOverItems(count, "Error occurred during hash table clear.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(clear_table<unsigned long long>, grid, block, count, value, slots);
  });
}

void LaunchClearWords(unsigned count, unsigned value, unsigned* words, cudaStream_t stream) {
  LaunchOverItems(count, "Error occurred during hash table clear.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_ON(clear_table<unsigned>, grid, block, stream, count, value, words);
  });
}

template <unsigned N>
void LaunchCuckooHash(unsigned n_entries, const unsigned* keys, const unsigned* values,
                      CuckooView<N, unsigned long long> table, unsigned max_iterations,
                      unsigned* stash_count, unsigned* failures, unsigned* iterations_taken) {
  cudaMemset(failures, 0, sizeof(unsigned));  // its result is left to the error check below
  LaunchOverItems(
      n_entries, "Error occurred during hash table build.\n", [&](dim3 grid, dim3 block) {
        ORZA_LAUNCH_FOR_N(CuckooHash, N, grid, block, n_entries, keys, values, table.slot_count,
                          table.functions, max_iterations, table.slots, table.stash_pair,
                          stash_count, failures, iterations_taken);
      });
}

template <unsigned N>
void LaunchHashRetrieve(unsigned n_queries, const unsigned* keys,
                        CuckooView<N, const unsigned long long> table, unsigned* values,
                        cudaStream_t stream) {
  unsigned* const no_probe_counts = nullptr;
  LaunchOverItems(n_queries, "Retrieval failed.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N_ON(hash_retrieve, N, grid, block, stream, n_queries, keys, table.slot_count,
                         table.slots, table.functions, table.stash_pair, table.stash_count, values,
                         no_probe_counts);
  });
}

#define ORZA_INSTANTIATE_CORE_LAUNCHERS(N)                                                  \
  template void LaunchCuckooHash<N>(unsigned, const unsigned*, const unsigned*,             \
                                    CuckooView<N, unsigned long long>, unsigned, unsigned*, \
                                    unsigned*, unsigned*);                                  \
  template void LaunchHashRetrieve<N>(unsigned, const unsigned*,                            \
                                      CuckooView<N, const unsigned long long>, unsigned*,   \
                                      cudaStream_t);
ORZA_FOR_EACH_FUNCTION_COUNT(ORZA_INSTANTIATE_CORE_LAUNCHERS)

void LaunchFindReservedKey(unsigned n_keys, const unsigned* keys, unsigned* found) {
  LaunchOverItems(n_keys, "Failed to check the keys.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(find_reserved_key, grid, block, n_keys, keys, found);
  });
}

}  // namespace Kesto::CuckooHashing
