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

// The slot after `previous`, the location a key was evicted from, among the key's locations in
// function order, wrapping from the last function to the first; when locations coincide the
// lowest matching function decides.
template <unsigned N>
__host__ __device__ __forceinline__ unsigned location_after(const unsigned (&locations)[N],
                                                            unsigned previous) {
  unsigned next = locations[0];
  // Scanned from the back, so that the first match in function order is the one that stays.
  ORZA_UNROLL
  for (int i = static_cast<int>(N) - 2; i >= 0; --i) {
    if (previous == locations[i]) next = locations[i + 1];
  }
  return next;
}

template <unsigned N>
__host__ __device__ __forceinline__ unsigned determine_next_location(const Functions<N> functions,
                                                                     unsigned table_size,
                                                                     unsigned key,
                                                                     unsigned previous_location) {
  unsigned locations[N];
  KeyLocations<N>(functions, table_size, key, locations);
  return location_after<N>(locations, previous_location);
}

#if !ORZA_BACKEND_CUDA
// The remainder by a table's slot count is the last step of every location, and a probe or an
// insertion step takes up to N of them. A host core divides in several times the latency of a
// multiplication, so the host reduces by two multiplications with the divisor's rounded-up
// inverse 2^64 / d: x * inverse is the fraction x / d in 64 fixed-point bits, and that
// fraction times d has x mod d as its integer part, exactly for every 32-bit x and d.
__host__ __device__ constexpr unsigned long long remainder_inverse(unsigned divisor) {
  return divisor == 0 ? 0 : ~0ull / divisor + 1;
}
__host__ __device__ __forceinline__ unsigned fast_remainder(unsigned x, unsigned divisor,
                                                            unsigned long long inverse) {
  __extension__ typedef unsigned __int128 Wide;  // a GCC and Clang type
  const unsigned long long fraction = inverse * x;
  return static_cast<unsigned>((static_cast<Wide>(fraction) * divisor) >> 64);
}
#endif

// A cuckoo table as its device code sees it, passed by value. Slot is the slot: 64-bit entries
// or 16-byte wide slots, the key slots of a compacting build, const for lookups. Key is the key
// type: locations are functions of a key's 32-bit word (word()), the key itself for 32-bit keys.
template <unsigned N, class Slot, class Key = unsigned>
struct CuckooView {
  static constexpr unsigned function_count = N;
  using key_type = Key;
  using slot_type = Slot;

  Slot* slots;  // slot_count main-table slots, then STASH_SLOT_COUNT stash slots
  unsigned slot_count;
  Functions<N> functions;
  uint2 stash_pair;
  unsigned stash_count;  // entries the build put into the stash; lookups skip it when 0
#if !ORZA_BACKEND_CUDA
  unsigned long long slot_inverse;  // remainder_inverse(slot_count), set with it
#endif

  CuckooView() = default;
  __host__ __device__ __forceinline__ CuckooView(Slot* slot_array, unsigned count,
                                                 const Functions<N>& constants, uint2 stash,
                                                 unsigned stashed)
      : slots(slot_array),
        slot_count(count),
        functions(constants),
        stash_pair(stash),
        stash_count(stashed)
#if !ORZA_BACKEND_CUDA
        ,
        slot_inverse(remainder_inverse(count))
#endif
  {
  }

  // The word a key's locations and stash slot are computed from.
  __host__ __device__ __forceinline__ unsigned word(Key key) const {
    if constexpr (sizeof(Key) == sizeof(unsigned)) {
      return key;
    } else {
      return fold_key(key, functions.pairs[0]);
    }
  }

  // The slot under function `which` of the key whose word is `key`.
  __host__ __device__ __forceinline__ unsigned location(unsigned which, unsigned key) const {
    const unsigned hash = hash_function<N>(functions, which, key);
#if ORZA_BACKEND_CUDA
    // The GPU's own remainder sequence; the view stays as small as the kernels' registers need.
    return hash % slot_count;
#else
    return fast_remainder(hash, slot_count, slot_inverse);
#endif
  }
  // The slot after `previous`, the location the key of word `key` was evicted from (see
  // location_after).
  __host__ __device__ __forceinline__ unsigned next_location(unsigned key,
                                                             unsigned previous) const {
    unsigned locations[N];
    ORZA_UNROLL
    for (unsigned i = 0; i < N; ++i) locations[i] = location(i, key);
    return location_after<N>(locations, previous);
  }
  // The index of the stash slot of the key of word `key` in `slots`.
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
