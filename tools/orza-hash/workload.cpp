/*
 * Generates reproducible keys, queries and values from a seed, and reports memory use and the
 * backend. MakeKeySets comes first, since MakeQueries and MakeRepeatedBatch draw from its two
 * lists. Keys and values come from a mixed counter, while the shuffles and random repeats use a
 * seeded Mersenne Twister.
 */
#include "workload.h"

#include <algorithm>
#include <random>

#include "device_array.h"
#include "orza_runtime.h"
#if ORZA_BACKEND_HOST
#include "orza_host/testing.h"
#endif

namespace orza_tool {

namespace {

// A bijection on 32-bit words, so distinct counters give distinct keys.
unsigned Mix(unsigned x) {
  // Each step can be undone: a right shift xored in is reversible, and multiplying by an odd
  // constant is invertible modulo 2^32. An even multiplier would make keys collide.
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

}  // namespace

KeySets MakeKeySets(unsigned stored, unsigned absent, std::uint32_t seed) {
  KeySets keys;
  keys.stored.reserve(stored);
  keys.absent.reserve(absent);
  // The multiplier is odd, so different seeds start the counter at different points.
  unsigned counter = seed * 0x9E3779B9u;
  auto next_key = [&] {
    unsigned key;
    // Both lists draw from this one counter, which is what keeps them disjoint. Exactly one
    // counter value mixes to the reserved key, and it is skipped.
    do key = Mix(counter++);
    while (key == 0xFFFFFFFFu);
    return key;
  };
  while (keys.stored.size() < stored) keys.stored.push_back(next_key());
  while (keys.absent.size() < absent) keys.absent.push_back(next_key());
  return keys;
}

std::vector<unsigned> MakeQueries(const KeySets& keys, unsigned count, double hit_fraction,
                                  std::uint32_t seed) {
  std::mt19937 random(seed);
  // Adding 0.5 rounds to the nearest count: 5 queries at 0.5 give 3 hits.
  const auto hits = static_cast<unsigned>(count * hit_fraction + 0.5);
  std::vector<unsigned> queries;
  queries.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const std::vector<unsigned>& from = i < hits ? keys.stored : keys.absent;
    // The index wraps, so a short list is reused in turn: with 3 hits and 4 absent keys, queries 3
    // and 4 take absent keys 3 and 0.
    queries.push_back(from.empty() ? 0xFFFFFFFEu : from[i % from.size()]);
  }
  std::shuffle(queries.begin(), queries.end(), random);
  return queries;
}

std::vector<unsigned> MakeRepeatedBatch(const KeySets& keys, unsigned count, std::uint32_t seed) {
  std::mt19937 random(seed ^ 0x5bd1e995u);
  // Starting from a full copy guarantees that every stored key appears; only the remaining places
  // are drawn at random.
  std::vector<unsigned> batch(keys.stored);
  batch.reserve(count);
  // Needs at least one stored key, because the upper bound wraps around when the list is empty.
  std::uniform_int_distribution<std::size_t> pick(0, keys.stored.size() - 1);
  while (batch.size() < count) batch.push_back(keys.stored[pick(random)]);
  std::shuffle(batch.begin(), batch.end(), random);
  return batch;
}

std::vector<unsigned> MakeValues(unsigned count, std::uint32_t seed) {
  std::vector<unsigned> values(count);
  // For a fixed seed, distinct indices give distinct values, since xor with a constant and Mix are
  // both one-to-one.
  for (unsigned i = 0; i < count; ++i) values[i] = Mix(i ^ Mix(seed));
  return values;
}

std::size_t DeviceBytesInUse() {
#if ORZA_BACKEND_HOST
  // The runtime's own count of this process's allocations: cudaMemGetInfo's free figure is
  // bounded by what the machine can back now, which other processes move.
  return orza_host::device_bytes_in_use();
#else
  std::size_t free_bytes = 0, total_bytes = 0;
  CheckCuda(cudaMemGetInfo(&free_bytes, &total_bytes), "device memory information");
  return total_bytes - free_bytes;
#endif
}

std::string BackendDescription() {
  cudaDeviceProp properties{};
  CheckCuda(cudaGetDeviceProperties(&properties, 0), "device properties");
#if ORZA_BACKEND_HOST
  return "host (" + std::to_string(orza_host::worker_count()) + " threads)";
#else
  return std::string("cuda (") + properties.name + ", compute capability " +
         std::to_string(properties.major) + "." + std::to_string(properties.minor) + ")";
#endif
}

}  // namespace orza_tool
