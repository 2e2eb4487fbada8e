// Device helpers of the cuckoo core: a key's candidate slots, the eviction order, the insertion
// chain of one entry and the probe of one key. Every table evaluates these, so a table built by
// one kernel is searched by another.
#pragma once

#include "hash_functions/hash_functions.cuh"
#include "hash_table/slots.cuh"

namespace Kesto::CuckooHashing {

template <unsigned N>
__host__ __device__ __forceinline__ void KeyLocations(const Functions<N> functions,
                                                      unsigned table_size, unsigned key,
                                                      unsigned locations[N]) {
  ORZA_UNROLL
  for (unsigned i = 0; i < N; ++i) locations[i] = hash_function<N>(functions, i, key) % table_size;
}

// The slot after the one `key` was evicted from, in function order, wrapping from the last
// function to the first; when locations coincide the lowest matching function decides.
template <unsigned N>
__host__ __device__ __forceinline__ unsigned determine_next_location(const Functions<N> functions,
                                                                     unsigned table_size,
                                                                     unsigned key,
                                                                     unsigned previous_location) {
  unsigned locations[N];
  KeyLocations<N>(functions, table_size, key, locations);
  unsigned next = locations[0];
  // Scanned from the back, so that the first match in function order is the one that stays.
  ORZA_UNROLL
  for (int i = static_cast<int>(N) - 2; i >= 0; --i) {
    if (previous_location == locations[i]) next = locations[i + 1];
  }
  return next;
}

// How many threads ahead a host thread warms the cache (see prefetch_ahead).
constexpr unsigned HOST_PREFETCH_DISTANCE = 16;

// Host backend only: the threads of a block run one after another on one CPU thread, so thread
// i can start the cache misses of thread i + HOST_PREFETCH_DISTANCE, on the first `depth`
// locations of that thread's key. The GPU hides the latency with other warps; there this is
// nothing.
template <unsigned N, class Slot>
__device__ __forceinline__ void prefetch_ahead([[maybe_unused]] const unsigned i,
                                               [[maybe_unused]] const unsigned count,
                                               [[maybe_unused]] const unsigned* keys,
                                               [[maybe_unused]] const Slot* slots,
                                               [[maybe_unused]] const unsigned table_size,
                                               [[maybe_unused]] const Functions<N> functions,
                                               [[maybe_unused]] const unsigned depth) {
#if !ORZA_BACKEND_CUDA
  const unsigned ahead = i + HOST_PREFETCH_DISTANCE;
  if (ahead >= count) return;
  const unsigned key = keys[ahead];
  for (unsigned j = 0; j < depth; ++j) {
    __builtin_prefetch(slots + hash_function<N>(functions, j, key) % table_size);
  }
#endif
}

// Carries `entry` and whatever it evicts along the eviction chain for at most
// `max_iterations` exchanges, then tries the stash. False when an entry is left without a
// place; it is then in no slot.
template <unsigned N>
__device__ __forceinline__ bool insert(const unsigned table_size, const Functions<N> functions,
                                       const uint2 stash_pair, const unsigned max_iterations,
                                       unsigned long long* slots, unsigned* stash_count,
                                       unsigned long long entry, unsigned* iterations_used) {
  unsigned key = get_key(entry);
  unsigned location = hash_function<N>(functions, 0, key) % table_size;
  for (unsigned iteration = 1; iteration <= max_iterations; ++iteration) {
    entry = atomicExch(slots + location, entry);
    key = get_key(entry);
    if (key == EMPTY_KEY) {
      *iterations_used = iteration;
      break;
    }
    location = determine_next_location<N>(functions, table_size, key, location);
  }
  if (key == EMPTY_KEY) return true;

  unsigned long long* stash_slot = slots + table_size + stash_offset(stash_pair, key);
  if (atomicCAS(stash_slot, EMPTY_SLOT, entry) != EMPTY_SLOT) return false;
  atomicAdd(stash_count, 1u);
  return true;
}

// The value stored for `key`, or 0xFFFFFFFF. The probe stops at the first slot that holds the
// key or is empty: a slot once filled stays filled, and an entry reaches location j only by
// way of locations 0 .. j - 1. The reserved key is never stored; it would match the key half of
// an empty slot and answer its value half, 0.
template <unsigned N>
__device__ __forceinline__ unsigned retrieve(const unsigned key, const unsigned table_size,
                                             const unsigned long long* slots,
                                             const Functions<N> functions, const uint2 stash_pair,
                                             const unsigned stash_count,
                                             unsigned* /*probes, never written*/) {
  if (key == EMPTY_KEY) return 0xFFFFFFFFu;
  unsigned locations[N];
  KeyLocations<N>(functions, table_size, key, locations);
  unsigned long long entry = slots[locations[0]];
  unsigned found_key = get_key(entry);
  ORZA_UNROLL
  for (unsigned i = 1; i < N; ++i) {
    if (found_key != key && found_key != EMPTY_KEY) {
      entry = slots[locations[i]];
      found_key = get_key(entry);
    }
  }
  if (found_key != key && stash_count != 0) {
    entry = slots[table_size + stash_offset(stash_pair, key)];
    found_key = get_key(entry);
  }
  return found_key == key ? get_value(entry) : 0xFFFFFFFFu;
}

}  // namespace Kesto::CuckooHashing
