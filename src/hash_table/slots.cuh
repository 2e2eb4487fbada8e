// The slots of the two key widths. A 32-bit key shares one 64-bit word with its value (key in
// the high half); a 64-bit key has a 16-byte slot of its own, its value beside it. Code written
// over the key type reads and writes slots through SlotFormat<Key>.
#pragma once

#include "common/backend.cuh"

namespace Kesto::CuckooHashing {

constexpr unsigned EMPTY_KEY = 0xFFFFFFFFu;
constexpr unsigned long long EMPTY_SLOT = 0xFFFFFFFF00000000ull;
// The one 64-bit key that cannot be stored: it marks empty slots.
constexpr unsigned long long EMPTY_WIDE_KEY = 0xFFFFFFFFFFFFFFFFull;

__host__ __device__ __forceinline__ unsigned long long make_entry(unsigned key, unsigned value) {
  return (static_cast<unsigned long long>(key) << 32) | value;
}
__host__ __device__ __forceinline__ unsigned get_key(unsigned long long entry) {
  return static_cast<unsigned>(entry >> 32);
}
__host__ __device__ __forceinline__ unsigned get_value(unsigned long long entry) {
  return static_cast<unsigned>(entry & 0xFFFFFFFFull);
}

// A 64-bit key and its 32-bit value. Sixteen bytes, aligned to them, so that a slot never
// straddles a cache line and a probe reads key and value in one access.
struct alignas(16) WideSlot {
  unsigned long long key;
  unsigned value;
  unsigned reserved;  // always 0
};

template <class Key>
struct SlotFormat;

template <>
struct SlotFormat<unsigned> {
  using Slot = unsigned long long;
  static constexpr unsigned kEmptyKey = EMPTY_KEY;
  __host__ __device__ static __forceinline__ Slot make(unsigned key, unsigned value) {
    return make_entry(key, value);
  }
  __host__ __device__ static __forceinline__ unsigned key(Slot slot) { return get_key(slot); }
  __host__ __device__ static __forceinline__ unsigned value(Slot slot) { return get_value(slot); }
  // The slot with its value cleared: what a probe reads when it only asks whether a key is there.
  __host__ __device__ static __forceinline__ Slot key_only(Slot slot) {
    return slot & 0xFFFFFFFF00000000ull;
  }
};

template <>
struct SlotFormat<unsigned long long> {
  using Slot = WideSlot;
  static constexpr unsigned long long kEmptyKey = EMPTY_WIDE_KEY;
  __host__ __device__ static __forceinline__ Slot make(unsigned long long key, unsigned value) {
    return Slot{key, value, 0u};
  }
  __host__ __device__ static __forceinline__ unsigned long long key(const Slot& slot) {
    return slot.key;
  }
  __host__ __device__ static __forceinline__ unsigned value(const Slot& slot) { return slot.value; }
  __host__ __device__ static __forceinline__ Slot key_only(const Slot& slot) {
    return Slot{slot.key, 0u, 0u};
  }
};

template <class Key>
using SlotOf = typename SlotFormat<Key>::Slot;

}  // namespace Kesto::CuckooHashing
