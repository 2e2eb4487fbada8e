// How a sort plan's scratch is laid out on both backends: an alternate key array and an
// alternate value array of the plan's capacity, each radix pass moving the pairs from one
// pair of arrays to the other, then the backend's own working memory.
#pragma once

#include <cstddef>
#include <limits>

namespace orza::primitives {

template <class Key>
struct SortScratch {
  Key* keys;
  unsigned* values;
  void* working;
  std::size_t working_bytes;
};

// Device allocations start on 256-byte boundaries; so does each part of the block.
inline constexpr std::size_t kScratchAlignment = 256;

inline constexpr std::size_t alternate_array_bytes(std::size_t capacity,
                                                   std::size_t element_bytes) {
  return (capacity * element_bytes + kScratchAlignment - 1) / kScratchAlignment * kScratchAlignment;
}

// The whole block for `capacity` pairs of `key_bytes` keys and `working_bytes`, or 0 if it
// cannot be addressed.
inline constexpr std::size_t sort_scratch_bytes(std::size_t capacity, std::size_t key_bytes,
                                                std::size_t working_bytes) {
  constexpr std::size_t kLimit = std::numeric_limits<std::size_t>::max() / 4;
  if (capacity > kLimit / key_bytes || working_bytes > kLimit) return 0;
  return alternate_array_bytes(capacity, key_bytes) +
         alternate_array_bytes(capacity, sizeof(unsigned)) + working_bytes;
}

template <class Key>
inline SortScratch<Key> carve_sort_scratch(void* scratch, std::size_t scratch_bytes,
                                           std::size_t capacity) {
  char* base = static_cast<char*>(scratch);
  const std::size_t key_bytes = alternate_array_bytes(capacity, sizeof(Key));
  const std::size_t value_bytes = alternate_array_bytes(capacity, sizeof(unsigned));
  return SortScratch<Key>{reinterpret_cast<Key*>(base),
                          reinterpret_cast<unsigned*>(base + key_bytes),
                          base + key_bytes + value_bytes, scratch_bytes - key_bytes - value_bytes};
}

}  // namespace orza::primitives
