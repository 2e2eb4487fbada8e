// Batches of keys and values in the shapes that stress a cuckoo table: random, dense, strided,
// one key only, each key a fixed number of times, and keys at both ends of the key range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orza_reliability {

enum class KeyPattern {
  kRandom,      // distinct keys drawn over the whole range
  kSequential,  // 0, 1, 2, ...
  kStride8,     // i << 8 (rotated, so that keys stay distinct past 2^24)
  kStride16,    // i << 16 (rotated past 2^16)
  kAllEqual,    // one key, n times
  kRepeated,    // distinct random keys, each `copies` times (the last one may have fewer)
  kExtremes,    // 0, 0xFFFFFFFE, 1, 0xFFFFFFFD, ...: both ends of the storable range
};

std::string PatternName(KeyPattern pattern);

struct Batch {
  std::vector<unsigned> keys;
  std::vector<unsigned> values;  // any 32-bit value, 0xFFFFFFFF included
};

// n pairs of `pattern`, shuffled so that copies of a key are spread over the batch. Never holds
// the reserved key 0xFFFFFFFF.
Batch MakeBatch(KeyPattern pattern, unsigned n, unsigned copies, std::uint32_t seed);

// `count` distinct keys that are not in `keys`: neighbours of stored keys and random ones,
// never 0xFFFFFFFF.
std::vector<unsigned> AbsentKeys(const std::vector<unsigned>& keys, unsigned count,
                                 std::uint32_t seed);

// Every key of the batch (each copy) followed by `absent` keys, then shuffled.
std::vector<unsigned> QueriesFor(const Batch& batch, const std::vector<unsigned>& absent,
                                 std::uint32_t seed);

}  // namespace orza_reliability
