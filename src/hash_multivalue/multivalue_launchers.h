// Host launchers of the multivalue kernels, each through LaunchOverItems
// (hash_table/launch_geometry.h), on the default stream unless a stream is given; none waits for
// its kernel.
#pragma once

#include "hash_table/lookup_probe.cuh"

namespace Kesto::CuckooHashing {

// One thread per sorted pair: flags the first pair of every run of equal keys.
template <class Key>
void LaunchCheckIfUnique(const Key* sorted_keys, unsigned* unique_flags, unsigned n);
inline void LaunchCheckIfUnique(const unsigned* sorted_keys, unsigned* unique_flags, unsigned n) {
  LaunchCheckIfUnique<unsigned>(sorted_keys, unique_flags, n);
}

// One thread per sorted pair: each run start writes its key and first position to the record
// numbered by the inclusive sum of the flags.
template <class Key>
void LaunchCompactKeys(const Key* sorted_keys, const unsigned* unique_flags,
                       const unsigned* unique_offsets, uint2* value_runs, Key* distinct_keys,
                       unsigned n);
inline void LaunchCompactKeys(const unsigned* sorted_keys, const unsigned* unique_flags,
                              const unsigned* unique_offsets, uint2* value_runs,
                              unsigned* distinct_keys, unsigned n) {
  LaunchCompactKeys<unsigned>(sorted_keys, unique_flags, unique_offsets, value_runs, distinct_keys,
                              n);
}

// One thread per distinct key: the length of each run, from where the next one starts.
void LaunchCountValues(uint2* value_runs, unsigned n, unsigned distinct_count);

// One thread per distinct key: indices[k] = k.
void LaunchPrepareIndices(unsigned distinct_count, unsigned* indices);

// One thread per query: the query's (first, count) record, or (0, 0) when the key is absent.
// On `stream`.
template <unsigned N>
void LaunchMultivalueRetrieve(unsigned n_queries, const unsigned* keys,
                              CuckooView<N, const unsigned long long> table,
                              const uint2* value_runs, uint2* results, cudaStream_t stream = 0);
template <unsigned N>
void LaunchMultivalueRetrieve(unsigned n_queries, const unsigned long long* keys,
                              ProbeView<N, unsigned long long> table, const uint2* value_runs,
                              uint2* results, cudaStream_t stream = 0);

}  // namespace Kesto::CuckooHashing
