// Kernels of the cuckoo core: clearing a slot array, inserting a batch of pairs, answering a
// batch of lookups. The chains of the last two run as steps (see run_steps).
#pragma once

#include "hash_table/atomic_slots.cuh"
#include "hash_table/insertion_chain.cuh"
#include "hash_table/lookup_probe.cuh"

namespace Kesto::CuckooHashing {

template <class T>
__global__ void clear_table(const unsigned count, const T value, T* array) {
  run_per_item([=](unsigned i) {
    if (i < count) array[i] = value;
  });
}

// One pair's insertion chain per thread. A 32-bit key travels with its value; a 64-bit key is
// represented by its word and its position in the batch, whose key and value are written into the
// table's wide slots once every entry has its place (place_wide_entries). A 64-bit build writes
// only entry slots, so it looks for the reserved key itself as it reads the keys, instead of a
// pass of its own before: with `reserved_found` set, a thread whose key is the reserved key sets
// that word and fails the attempt, and every thread reads its key, even once the attempt has
// failed.
template <unsigned N, class Key = unsigned>
struct CuckooHashSteps {
  using State = InsertionChain<N>;
  static constexpr StepAccess access = StepAccess::kExchange;
  static constexpr unsigned max_steps = 0;  // chains run up to the iteration limit

  CuckooView<N, unsigned long long> table;
  unsigned n_entries;
  const Key* keys;
  const unsigned* values;  // not read for 64-bit keys
  unsigned max_iterations;
  unsigned* stash_count;
  unsigned* failures;
  unsigned* reserved_found;  // 64-bit keys: null when the batch holds no reserved key

  __device__ __forceinline__ bool begin(State& chain, const unsigned i) const {
    if (i >= n_entries) return false;
    if constexpr (sizeof(Key) == sizeof(unsigned)) {
      // Once one entry of this attempt is lost the attempt is void; later threads skip their work.
      if (racy_load(failures) != 0) return false;
      chain.begin(table, make_entry(keys[i], values[i]), max_iterations);
    } else {
      const Key key = keys[i];
      if (reserved_found != nullptr && key == SlotFormat<Key>::kEmptyKey) {
        racy_store(reserved_found, 1u);
        racy_store(failures, 1u);
        return false;
      }
      if (racy_load(failures) != 0) return false;
      chain.begin(table, make_entry(fold_key(key, table.functions.pairs[0]), i), max_iterations);
    }
    return true;
  }
  __device__ __forceinline__ const void* next_address(const State& chain) const {
    return chain.next_slot(table);
  }
  __device__ __forceinline__ bool step(State& chain) const {
    if (chain.step(table, max_iterations, stash_count, AtomicSlots{})) return true;
    if (chain.lost()) racy_store(failures, 1u);
    return false;
  }
};

template <unsigned N>
__global__ void CuckooHash(const unsigned n_entries, const unsigned* keys, const unsigned* values,
                           const unsigned table_size, const Functions<N> functions,
                           const unsigned max_iterations, unsigned long long* slots,
                           const uint2 stash_pair, unsigned* stash_count, unsigned* failures,
                           unsigned* /*iteration counts, never written*/) {
  run_steps(CuckooHashSteps<N>{{slots, table_size, functions, stash_pair, 0},
                               n_entries,
                               keys,
                               values,
                               max_iterations,
                               stash_count,
                               failures,
                               nullptr});
}

template <unsigned N>
__global__ void CuckooHashWide(const unsigned n_entries, const unsigned long long* keys,
                               const CuckooView<N, unsigned long long> entries,
                               const unsigned max_iterations, unsigned* stash_count,
                               unsigned* failures, unsigned* reserved_found) {
  run_steps(CuckooHashSteps<N, unsigned long long>{
      entries, n_entries, keys, nullptr, max_iterations, stash_count, failures, reserved_found});
}

// One query's probe per thread, answered with the probe's value or 0xFFFFFFFF. The basic and
// compacting lookups differ only in what an empty slot means.
template <unsigned N, EmptySlot Rule, class Key = unsigned>
struct LookupSteps {
  struct State {
    LookupProbe<N, Rule, Key> probe;
    unsigned query;
  };
  static constexpr StepAccess access = StepAccess::kRead;
  static constexpr unsigned max_steps = LookupProbe<N, Rule, Key>::max_reads;

  ProbeView<N, Key> table;
  unsigned n_queries;
  const Key* keys;
  unsigned* results;

  __device__ __forceinline__ bool begin(State& state, const unsigned i) const {
    if (i >= n_queries) return false;
    const Key key = keys[i];
    if (key == SlotFormat<Key>::kEmptyKey) {
      results[i] = 0xFFFFFFFFu;
      return false;
    }
    state.query = i;
    state.probe.begin(table, key);
    return true;
  }
  __device__ __forceinline__ const void* next_address(const State& state) const {
    return state.probe.next_slot(table);
  }
  __device__ __forceinline__ bool step(State& state) const {
    if (state.probe.step(table, PlainRead{})) return true;
    results[state.query] = state.probe.value();
    return false;
  }
};

template <unsigned N>
__global__ void hash_retrieve(const unsigned n_queries, const unsigned* keys,
                              const unsigned table_size, const unsigned long long* slots,
                              const Functions<N> functions, const uint2 stash_pair,
                              const unsigned stash_count, unsigned* values,
                              unsigned* /*probe counts, never written*/) {
  run_steps(LookupSteps<N, EmptySlot::kEndsProbe>{
      {slots, table_size, functions, stash_pair, stash_count}, n_queries, keys, values});
}

// The lookup of basic tables of 64-bit keys.
template <unsigned N>
__global__ void hash_retrieve_wide(const unsigned n_queries, const unsigned long long* keys,
                                   const ProbeView<N, unsigned long long> table, unsigned* values) {
  run_steps(
      LookupSteps<N, EmptySlot::kEndsProbe, unsigned long long>{table, n_queries, keys, values});
}

}  // namespace Kesto::CuckooHashing
