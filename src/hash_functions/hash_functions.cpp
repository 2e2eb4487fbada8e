#include "hash_functions/hash_functions.cuh"

#include <random>

namespace Kesto::CuckooHashing {

namespace {
// One generator for the whole process; the library is driven from one host thread at a time.
std::mt19937 generator;
bool seeded = false;
}  // namespace

void SeedRandom(unsigned seed) {
  generator.seed(seed);
  seeded = true;
}

unsigned NextRandom() {
  if (!seeded) SeedRandom(5489u);
  return static_cast<unsigned>(generator());
}

void DrawHashConstants(unsigned N, uint2* pairs) {
  for (unsigned i = 0; i < N; ++i) {
    unsigned x = NextRandom() % HASH_PRIME;
    if (x == 0) x = 1;
    pairs[i].x = x;
    pairs[i].y = NextRandom() % HASH_PRIME;
  }
}

}  // namespace Kesto::CuckooHashing
