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

void LaunchClearWords(unsigned count, unsigned value, unsigned* words) {
  if (count == 0) return;
  ORZA_LAUNCH(clear_table<unsigned>, launch_grid(count), kBlock, count, value, words);
  ORZA_CHECK_LAST_ERROR("Error occurred during hash table clear.\n");
}

void LaunchCuckooHash(unsigned n_entries, unsigned hash_function_count, const unsigned* keys,
                      const unsigned* values, unsigned table_size, Functions<2> functions2,
                      Functions<3> functions3, Functions<4> functions4, Functions<5> functions5,
                      unsigned max_iterations, unsigned long long* slots, uint2 stash_pair,
                      unsigned* stash_count, unsigned* failures, unsigned* iterations_taken) {
  cudaMemset(failures, 0, sizeof(unsigned));  // its result is left to the error check below
  if (n_entries == 0) return;
  const dim3 grid = launch_grid(n_entries);
  switch (hash_function_count) {
    case 2:
      ORZA_LAUNCH(CuckooHash<2>, grid, kBlock, n_entries, keys, values, table_size, functions2,
                  max_iterations, slots, stash_pair, stash_count, failures, iterations_taken);
      break;
    case 3:
      ORZA_LAUNCH(CuckooHash<3>, grid, kBlock, n_entries, keys, values, table_size, functions3,
                  max_iterations, slots, stash_pair, stash_count, failures, iterations_taken);
      break;
    case 4:
      ORZA_LAUNCH(CuckooHash<4>, grid, kBlock, n_entries, keys, values, table_size, functions4,
                  max_iterations, slots, stash_pair, stash_count, failures, iterations_taken);
      break;
    default:
      ORZA_LAUNCH(CuckooHash<5>, grid, kBlock, n_entries, keys, values, table_size, functions5,
                  max_iterations, slots, stash_pair, stash_count, failures, iterations_taken);
      break;
  }
  ORZA_CHECK_LAST_ERROR("Error occurred during hash table build.\n");
}

void LaunchHashRetrieve(unsigned n_queries, unsigned hash_function_count, const unsigned* keys,
                        unsigned table_size, const unsigned long long* slots,
                        Functions<2> functions2, Functions<3> functions3, Functions<4> functions4,
                        Functions<5> functions5, uint2 stash_pair, unsigned stash_count,
                        unsigned* values) {
  if (n_queries == 0) return;
  const dim3 grid = launch_grid(n_queries);
  unsigned* const no_probe_counts = nullptr;
  switch (hash_function_count) {
    case 2:
      ORZA_LAUNCH(hash_retrieve<2>, grid, kBlock, n_queries, keys, table_size, slots, functions2,
                  stash_pair, stash_count, values, no_probe_counts);
      break;
    case 3:
      ORZA_LAUNCH(hash_retrieve<3>, grid, kBlock, n_queries, keys, table_size, slots, functions3,
                  stash_pair, stash_count, values, no_probe_counts);
      break;
    case 4:
      ORZA_LAUNCH(hash_retrieve<4>, grid, kBlock, n_queries, keys, table_size, slots, functions4,
                  stash_pair, stash_count, values, no_probe_counts);
      break;
    default:
      ORZA_LAUNCH(hash_retrieve<5>, grid, kBlock, n_queries, keys, table_size, slots, functions5,
                  stash_pair, stash_count, values, no_probe_counts);
      break;
  }
  ORZA_CHECK_LAST_ERROR("Retrieval failed.\n");
}

void LaunchFindReservedKey(unsigned n_keys, const unsigned* keys, unsigned* found) {
  if (n_keys == 0) return;
  ORZA_LAUNCH(find_reserved_key, launch_grid(n_keys), kBlock, n_keys, keys, found);
  ORZA_CHECK_LAST_ERROR("Failed to check the keys.\n");
}

}  // namespace Kesto::CuckooHashing
