// The work behind a plan, implemented once per backend: CUB on the GPU (cuda/), the host
// runtime's worker pool and the standard library on the CPU (host/). A plan asks for its
// scratch size once, allocates it, and hands the same block to every call; each call checks
// that its own need fits, so no count can run past the block.
#pragma once

#include <cstddef>

#include "orza_runtime.h"

namespace orza::primitives {

// Bytes of scratch for inclusive sums of up to `capacity` 32-bit words.
cudaError_t inclusive_sum_scratch_bytes(std::size_t capacity, std::size_t* bytes);

// output[i] = input[0] + ... + input[i] (modulo 2^32) for i < count, on the default stream.
cudaError_t inclusive_sum(void* scratch, std::size_t scratch_bytes, unsigned* output,
                          const unsigned* input, std::size_t count);

// Bytes of scratch for key/value sorts of up to `capacity` pairs of keys of `key_bytes` (4, 8).
cudaError_t sort_pairs_scratch_bytes(std::size_t capacity, std::size_t key_bytes,
                                     std::size_t* bytes);

// Sorts keys[0 .. count) ascending in place and moves values[i] with keys[i], on the default
// stream. `capacity` is the count the scratch was sized for, with keys of the same width. Each
// backend defines it for Key = unsigned and unsigned long long.
template <class Key>
cudaError_t sort_pairs(void* scratch, std::size_t scratch_bytes, std::size_t capacity, Key* keys,
                       unsigned* values, std::size_t count);

}  // namespace orza::primitives
