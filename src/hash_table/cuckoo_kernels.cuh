// Kernels of the cuckoo core: clearing a slot array, inserting a batch of pairs, answering a
// batch of lookups.
#pragma once

#include "hash_table/cuckoo_device.cuh"

namespace Kesto::CuckooHashing {

template <class T>
__global__ void clear_table(const unsigned count, const T value, T* array) {
  const unsigned i = global_thread_index();
  if (i < count) array[i] = value;
}

template <unsigned N>
__global__ void CuckooHash(const unsigned n_entries, const unsigned* keys, const unsigned* values,
                           const unsigned table_size, const Functions<N> functions,
                           const unsigned max_iterations, unsigned long long* slots,
                           const uint2 stash_pair, unsigned* stash_count, unsigned* failures,
                           unsigned* /*iteration counts, never written*/) {
  const unsigned i = global_thread_index();
  if (i >= n_entries) return;
  // Once one entry of this attempt is lost the attempt is void; later threads skip their work.
  if (racy_load(failures) != 0) return;
  // Later evictions depend on what the exchange returns; only the first location is known.
  prefetch_ahead<N>(i, n_entries, keys, slots, table_size, functions, 1);
  unsigned iterations_used;
  if (!insert<N>(table_size, functions, stash_pair, max_iterations, slots, stash_count,
                 make_entry(keys[i], values[i]), &iterations_used)) {
    racy_store(failures, 1u);
  }
}

template <unsigned N>
__global__ void hash_retrieve(const unsigned n_queries, const unsigned* keys,
                              const unsigned table_size, const unsigned long long* slots,
                              const Functions<N> functions, const uint2 stash_pair,
                              const unsigned stash_count, unsigned* values,
                              unsigned* /*probe counts, never written*/) {
  const unsigned i = global_thread_index();
  if (i >= n_queries) return;
  prefetch_ahead<N>(i, n_queries, keys, slots, table_size, functions, N);
  values[i] = retrieve<N>(keys[i], table_size, slots, functions, stash_pair, stash_count, nullptr);
}

}  // namespace Kesto::CuckooHashing
