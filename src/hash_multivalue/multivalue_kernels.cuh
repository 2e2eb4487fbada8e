// Kernels of the multivalue table: reducing pairs sorted by key to one (first, count) record per
// distinct key, and answering queries with those records through the cuckoo table, which maps
// each distinct key to its record number.
#pragma once

#include "hash_table/cuckoo_kernels.cuh"

namespace Kesto::CuckooHashing {

// 1 where a run of equal keys starts, else 0.
template <class Key>
__global__ void check_if_unique(const Key* sorted_keys, unsigned* unique_flags, const unsigned n) {
  run_per_item([=](unsigned i) {
    if (i >= n) return;
    unique_flags[i] = (i == 0 || sorted_keys[i] != sorted_keys[i - 1]) ? 1u : 0u;
  });
}

// Each run start writes its key and its position to the record of its run; the inclusive sum of
// the flags numbers the runs from 1. The counts are left to count_values.
template <class Key>
__global__ void compact_keys(const Key* sorted_keys, const unsigned* unique_flags,
                             const unsigned* unique_offsets, uint2* value_runs, Key* distinct_keys,
                             const unsigned n) {
  run_per_item([=](unsigned i) {
    if (i >= n || unique_flags[i] == 0) return;
    const unsigned run = unique_offsets[i] - 1;
    distinct_keys[run] = sorted_keys[i];
    value_runs[run].x = i;
  });
}

// A run ends where the next one starts, the last one at n. Only the x halves of other records
// are read, so no thread reads a word that another writes.
__global__ void count_values(uint2* value_runs, const unsigned n, const unsigned distinct_count) {
  run_per_item([=](unsigned i) {
    if (i >= distinct_count) return;
    const unsigned end = (i + 1 < distinct_count) ? value_runs[i + 1].x : n;
    value_runs[i].y = end - value_runs[i].x;
  });
}

__global__ void prepare_indices(const unsigned distinct_count, unsigned* indices) {
  run_per_item([=](unsigned i) {
    if (i < distinct_count) indices[i] = i;
  });
}

// One query per thread: the probe for the key's record number, then the record.
template <unsigned N, class Key = unsigned>
struct MultivalueLookupSteps {
  struct State {
    LookupProbe<N, EmptySlot::kEndsProbe, Key> probe;
    unsigned query;
    unsigned record;  // 0xFFFFFFFF while the probe runs
  };
  static constexpr StepAccess access = StepAccess::kRead;
  static constexpr unsigned max_steps = LookupProbe<N, EmptySlot::kEndsProbe, Key>::max_reads + 1;

  ProbeView<N, Key> table;
  unsigned n_queries;
  const Key* keys;
  const uint2* value_runs;
  uint2* results;

  __device__ __forceinline__ bool begin(State& state, const unsigned i) const {
    if (i >= n_queries) return false;
    const Key key = keys[i];
    if (key == SlotFormat<Key>::kEmptyKey) {
      results[i] = make_uint2(0, 0);
      return false;
    }
    state.query = i;
    state.record = 0xFFFFFFFFu;
    state.probe.begin(table, key);
    return true;
  }
  __device__ __forceinline__ const void* next_address(const State& state) const {
    if (state.record != 0xFFFFFFFFu) return value_runs + state.record;
    return state.probe.next_slot(table);
  }
  __device__ __forceinline__ bool step(State& state) const {
    if (state.record == 0xFFFFFFFFu) {
      if (state.probe.step(table, PlainRead{})) return true;
      state.record = state.probe.value();
      // Every stored key has a count of at least 1, so (0, 0) cannot be mistaken for a record.
      if (state.record == 0xFFFFFFFFu) {
        results[state.query] = make_uint2(0, 0);
        return false;
      }
      return true;
    }
    results[state.query] = value_runs[state.record];
    return false;
  }
};

template <unsigned N>
__global__ void hash_retrieve_multi_sorted(const unsigned n_queries, const unsigned* keys,
                                           const unsigned table_size,
                                           const unsigned long long* slots, const uint2* value_runs,
                                           const Functions<N> functions, const uint2 stash_pair,
                                           const unsigned stash_count, uint2* results) {
  run_steps(MultivalueLookupSteps<N>{{slots, table_size, functions, stash_pair, stash_count},
                                     n_queries,
                                     keys,
                                     value_runs,
                                     results});
}

// The same lookup for 64-bit keys.
template <unsigned N>
__global__ void hash_retrieve_multi_wide(const unsigned n_queries, const unsigned long long* keys,
                                         const ProbeView<N, unsigned long long> table,
                                         const uint2* value_runs, uint2* results) {
  run_steps(
      MultivalueLookupSteps<N, unsigned long long>{table, n_queries, keys, value_runs, results});
}

}  // namespace Kesto::CuckooHashing
