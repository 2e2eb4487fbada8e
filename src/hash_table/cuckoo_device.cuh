// The view of a cuckoo table that every kernel, every host replay and every probe works
// through: its slots, its size, the constants of its N functions and its stash. A key's
// candidate slots and the eviction order are defined here once.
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

// A cuckoo table as its device code sees it, passed by value. Slot is the slot word: 64-bit
// entries, 32-bit key slots (the compacting build), const for lookups.
template <unsigned N, class Slot>
struct CuckooView {
  static constexpr unsigned function_count = N;

  Slot* slots;  // slot_count main-table slots, then STASH_SLOT_COUNT stash slots
  unsigned slot_count;
  Functions<N> functions;
  uint2 stash_pair;
  unsigned stash_count;  // entries the build put into the stash; lookups skip it when 0

  // The key's slot under function `which`.
  __host__ __device__ __forceinline__ unsigned location(unsigned which, unsigned key) const {
    return hash_function<N>(functions, which, key) % slot_count;
  }
  __host__ __device__ __forceinline__ unsigned next_location(unsigned key,
                                                             unsigned previous) const {
    return determine_next_location<N>(functions, slot_count, key, previous);
  }
  // The index of the key's stash slot in `slots`.
  __host__ __device__ __forceinline__ unsigned stash_location(unsigned key) const {
    return slot_count + stash_offset(stash_pair, key);
  }
};

// How a probe reads a slot. Kernels read plainly; the host replays of the tools count their
// reads through the same helpers.
struct PlainRead {
  template <class Slot>
  __host__ __device__ __forceinline__ Slot operator()(const Slot* slot) const {
    return *slot;
  }
};

}  // namespace Kesto::CuckooHashing
