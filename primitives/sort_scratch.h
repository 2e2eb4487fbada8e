// How a sort plan's scratch is laid out on both backends: an alternate key array and an
// alternate value array of the plan's capacity, each radix pass moving the pairs from one
// pair of arrays to the other, then the backend's own working memory.
#pragma once

#include <cstddef>
#include <limits>

namespace orza::primitives {

struct SortScratch {
  unsigned* keys;
  unsigned* values;
  void* working;
  std::size_t working_bytes;
};

// Device allocations start on 256-byte boundaries; so does each part of the block.
inline constexpr std::size_t kScratchAlignment = 256;

inline constexpr std::size_t alternate_array_bytes(std::size_t capacity) {
  return (capacity * sizeof(unsigned) + kScratchAlignment - 1) / kScratchAlignment *
         kScratchAlignment;
}

// The whole block for `capacity` pairs and `working_bytes`, or 0 if it cannot be addressed.
inline constexpr std::size_t sort_scratch_bytes(std::size_t capacity, std::size_t working_bytes) {
  constexpr std::size_t kLimit = std::numeric_limits<std::size_t>::max() / 4;
  if (capacity > kLimit / sizeof(unsigned) || working_bytes > kLimit) return 0;
  return 2 * alternate_array_bytes(capacity) + working_bytes;
}

inline SortScratch carve_sort_scratch(void* scratch, std::size_t scratch_bytes,
                                      std::size_t capacity) {
  char* base = static_cast<char*>(scratch);
  const std::size_t array_bytes = alternate_array_bytes(capacity);
  return SortScratch{reinterpret_cast<unsigned*>(base),
                     reinterpret_cast<unsigned*>(base + array_bytes), base + 2 * array_bytes,
                     scratch_bytes - 2 * array_bytes};
}

}  // namespace orza::primitives
