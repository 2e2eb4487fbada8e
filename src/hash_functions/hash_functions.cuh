// The hash-function family shared by every table: N randomised functions of the form
// ((x ^ key) + y) mod p, and the stash's own hash.
#pragma once

#include "common/backend.cuh"
#include "common/table_size.h"

namespace Kesto::CuckooHashing {

// The prime modulus of every hash function and of constant generation (2^32 - 5).
constexpr unsigned HASH_PRIME = 4294967291u;

// The constants of N hash functions: pairs[i] = (xor constant, additive constant).
// Always passed by value, so that kernels find them in their parameter block.
template <unsigned N>
struct Functions {
  static_assert(N >= 2 && N <= 5, "tables use two to five hash functions");
  static constexpr unsigned count = N;
  uint2 pairs[N];
};

// The sum wraps at 2^32 before the reduction; nothing is widened.
template <unsigned N>
__host__ __device__ __forceinline__ unsigned hash_function(const Functions<N> functions,
                                                           unsigned which, unsigned key) {
  return ((functions.pairs[which].x ^ key) + functions.pairs[which].y) % HASH_PRIME;
}

// A key's slot in the stash, 0 .. STASH_SLOT_COUNT - 1. The addition comes before the XOR.
__host__ __device__ __forceinline__ unsigned stash_offset(const uint2 stash_pair, unsigned key) {
  return ((key + stash_pair.y) ^ stash_pair.x) % STASH_SLOT_COUNT;
}

// The 32-bit word that a 64-bit key is hashed by: the key mixed with a 64-bit seed (the tables
// take it from their first function's constants, so it is drawn afresh with every attempt), folded
// to its high half. Never 0xFFFFFFFF, the word of empty slots: it becomes 0xFFFFFFFE. Keys whose
// words meet share every location under that attempt's constants; at 32 bits that happens to a
// few pairs in millions of keys, which the N locations and the stash absorb.
__host__ __device__ __forceinline__ unsigned fold_key(unsigned long long key, const uint2 seed) {
  unsigned long long z = key ^ ((static_cast<unsigned long long>(seed.x) << 32) | seed.y);
  z ^= z >> 33;
  z *= 0xff51afd7ed558ccdull;
  z ^= z >> 33;
  z *= 0xc4ceb9fe1a85ec53ull;
  z ^= z >> 33;
  const unsigned word = static_cast<unsigned>(z >> 32);
  return word == 0xFFFFFFFFu ? 0xFFFFFFFEu : word;
}

// Host side: the process-wide MT19937 sequence, seeded with 5489 at its first draw. Every draw
// is taken under one lock, so any thread may draw.
unsigned NextRandom();
void SeedRandom(unsigned seed);

// Fills pairs[0 .. N-1] with fresh constants: x in 1 .. HASH_PRIME - 1, y in 0 .. HASH_PRIME - 1,
// drawn in the order x0, y0, x1, y1, ...
void DrawHashConstants(unsigned N, uint2* pairs);

// One build attempt's constants, drawn together so that no other thread's draw falls between
// them: the N pairs as DrawHashConstants draws them, then, unless `stash_pair` is null, the
// stash pair from the next two draws (x = max(draw, 1) mod HASH_PRIME, y = draw mod HASH_PRIME).
void DrawAttemptConstants(unsigned N, uint2* pairs, uint2* stash_pair);

}  // namespace Kesto::CuckooHashing
