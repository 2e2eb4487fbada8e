#include "hash_functions/hash_functions.cuh"

#include <mutex>
#include <random>

namespace Kesto::CuckooHashing {

namespace {

// One generator for the whole process. Every draw holds the lock, and a build attempt takes all
// its constants under one hold, so that builds on several threads each get whole runs of the
// sequence.
std::mutex generator_mutex;
std::mt19937 generator;
bool seeded = false;

unsigned NextRandomLocked() {
  if (!seeded) {
    generator.seed(5489u);
    seeded = true;
  }
  return static_cast<unsigned>(generator());
}

void DrawHashConstantsLocked(unsigned N, uint2* pairs) {
  for (unsigned i = 0; i < N; ++i) {
    unsigned x = NextRandomLocked() % HASH_PRIME;
    if (x == 0) x = 1;
    pairs[i].x = x;
    pairs[i].y = NextRandomLocked() % HASH_PRIME;
  }
}

}  // namespace

void SeedRandom(unsigned seed) {
  std::lock_guard lock(generator_mutex);
  generator.seed(seed);
  seeded = true;
}

unsigned NextRandom() {
  std::lock_guard lock(generator_mutex);
  return NextRandomLocked();
}

void DrawHashConstants(unsigned N, uint2* pairs) {
  std::lock_guard lock(generator_mutex);
  DrawHashConstantsLocked(N, pairs);
}

void DrawAttemptConstants(unsigned N, uint2* pairs, uint2* stash_pair) {
  std::lock_guard lock(generator_mutex);
  DrawHashConstantsLocked(N, pairs);
  if (stash_pair == nullptr) return;
  // The raise to 1 comes before the reduction, as the stash hash has always drawn it.
  const unsigned stash_x = NextRandomLocked();
  stash_pair->x = (stash_x == 0 ? 1u : stash_x) % HASH_PRIME;
  stash_pair->y = NextRandomLocked() % HASH_PRIME;
}

}  // namespace Kesto::CuckooHashing
