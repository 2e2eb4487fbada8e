// The 64-bit slot: key in the high half, value in the low half.
#pragma once

#include "common/backend.cuh"

namespace Kesto::CuckooHashing {

constexpr unsigned EMPTY_KEY = 0xFFFFFFFFu;
constexpr unsigned long long EMPTY_SLOT = 0xFFFFFFFF00000000ull;

__host__ __device__ __forceinline__ unsigned long long make_entry(unsigned key, unsigned value) {
  return (static_cast<unsigned long long>(key) << 32) | value;
}
__host__ __device__ __forceinline__ unsigned get_key(unsigned long long entry) {
  return static_cast<unsigned>(entry >> 32);
}
__host__ __device__ __forceinline__ unsigned get_value(unsigned long long entry) {
  return static_cast<unsigned>(entry & 0xFFFFFFFFull);
}

}  // namespace Kesto::CuckooHashing
