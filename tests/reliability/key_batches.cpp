/*
 * Produces the key and value batches the tests insert and the query lists they look up, all
 * repeatable from a seed. MakeBatch fills the keys by pattern, shuffles them and then draws the
 * values from the same generator, so changing the order of those steps changes what a seed yields.
 * AbsentKeys derives keys missing from a batch, and QueriesFor mixes them with the stored ones.
 * Those two XOR the seed with different constants, so one seed can be passed to all three without
 * replaying the same random stream.
 */
#include "key_batches.h"

#include <algorithm>
#include <random>
#include <unordered_set>

namespace orza_reliability {

namespace {

constexpr unsigned kReservedKey = 0xFFFFFFFFu;

// The shift must be between 1 and 31, since 0 would shift right by the full 32 bits, which is
// undefined.
unsigned RotateLeft(unsigned value, unsigned shift) {
  return (value << shift) | (value >> (32 - shift));
}

// `count` distinct random keys, none of them reserved.
std::vector<unsigned> DistinctRandomKeys(unsigned count, std::mt19937& random) {
  std::vector<unsigned> keys;
  keys.reserve(count);
  std::unordered_set<unsigned> seen(count * 2u + 1u);
  while (keys.size() < count) {
    const unsigned key = static_cast<unsigned>(random());
    if (key != kReservedKey && seen.insert(key).second) keys.push_back(key);
  }
  return keys;
}

}  // namespace

std::string PatternName(KeyPattern pattern) {
  switch (pattern) {
    case KeyPattern::kRandom:
      return "Random";
    case KeyPattern::kSequential:
      return "Sequential";
    case KeyPattern::kStride8:
      return "Stride8";
    case KeyPattern::kStride16:
      return "Stride16";
    case KeyPattern::kAllEqual:
      return "AllEqual";
    case KeyPattern::kRepeated:
      return "Repeated";
    case KeyPattern::kExtremes:
      return "Extremes";
  }
  return "Unknown";
}

Batch MakeBatch(KeyPattern pattern, unsigned n, unsigned copies, std::uint32_t seed) {
  std::mt19937 random(seed);
  Batch batch;
  batch.keys.resize(n);
  switch (pattern) {
    case KeyPattern::kRandom:
      batch.keys = DistinctRandomKeys(n, random);
      break;
    case KeyPattern::kSequential:
      for (unsigned i = 0; i < n; ++i) batch.keys[i] = i;
      break;
    case KeyPattern::kStride8:
      // For i = 0x01000001 the rotation gives 0x101, where a plain shift would give 0x100, the key
      // of i = 1.
      for (unsigned i = 0; i < n; ++i) batch.keys[i] = RotateLeft(i, 8);
      break;
    case KeyPattern::kStride16:
      for (unsigned i = 0; i < n; ++i) batch.keys[i] = RotateLeft(i, 16);
      break;
    case KeyPattern::kAllEqual: {
      unsigned key = static_cast<unsigned>(random());
      if (key == kReservedKey) key = 0;
      std::fill(batch.keys.begin(), batch.keys.end(), key);
      break;
    }
    case KeyPattern::kRepeated: {
      // Zero copies counts as one, which keeps the divisions below from dividing by zero.
      const unsigned per_key = std::max(copies, 1u);
      // Rounds up so the last group may be short: 7 keys in threes need 3 distinct keys, used 3, 3
      // and 1 times.
      const std::vector<unsigned> distinct =
          DistinctRandomKeys((n + per_key - 1) / per_key, random);
      for (unsigned i = 0; i < n; ++i) batch.keys[i] = distinct[i / per_key];
      break;
    }
    case KeyPattern::kExtremes:
      // Odd places count down from one below the reserved key, so i = 3 gives 0xFFFFFFFD.
      for (unsigned i = 0; i < n; ++i) batch.keys[i] = (i % 2 == 0) ? i / 2 : 0xFFFFFFFEu - i / 2;
      break;
  }
  // The standard leaves the exact permutation to the library, so a seed may order keys differently
  // on another platform.
  std::shuffle(batch.keys.begin(), batch.keys.end(), random);
  batch.values.resize(n);
  for (unsigned& value : batch.values) value = static_cast<unsigned>(random());
  return batch;
}

std::vector<unsigned> AbsentKeys(const std::vector<unsigned>& keys, unsigned count,
                                 std::uint32_t seed) {
  std::mt19937 random(seed ^ 0x9E3779B9u);
  const std::unordered_set<unsigned> present(keys.begin(), keys.end());
  std::unordered_set<unsigned> chosen;
  std::vector<unsigned> absent;
  absent.reserve(count);
  auto offer = [&](unsigned key) {
    // The insert comes last because it records the key; a key rejected by an earlier test leaves
    // no trace in the set.
    if (absent.size() < count && key != kReservedKey && present.count(key) == 0 &&
        chosen.insert(key).second) {
      absent.push_back(key);
    }
  };
  // Neighbours of stored keys share most of their bits, which a weak hash would confuse.
  for (std::size_t i = 0; i < keys.size() && absent.size() < count / 2; ++i) {
    // Adding 1 to 0xFFFFFFFE gives the reserved key, which offer drops.
    offer(keys[i] + 1);
    offer(keys[i] ^ 0x80000000u);
  }
  offer(0);
  offer(0xFFFFFFFEu);
  while (absent.size() < count) offer(static_cast<unsigned>(random()));
  return absent;
}

std::vector<unsigned> QueriesFor(const Batch& batch, const std::vector<unsigned>& absent,
                                 std::uint32_t seed) {
  std::vector<unsigned> queries = batch.keys;
  queries.insert(queries.end(), absent.begin(), absent.end());
  std::mt19937 random(seed ^ 0x5BD1E995u);
  std::shuffle(queries.begin(), queries.end(), random);
  return queries;
}

}  // namespace orza_reliability
