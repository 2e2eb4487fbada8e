// Host reference for dense indices: every copy of a key gets the same index, and the distinct
// keys get exactly the indices 0 .. U-1, one each.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orza_test {

inline testing::AssertionResult NumbersDistinctKeysDensely(const std::vector<unsigned>& keys,
                                                           const std::vector<unsigned>& indices,
                                                           unsigned distinct_count) {
  if (indices.size() != keys.size()) {
    return testing::AssertionFailure()
           << indices.size() << " answers for " << keys.size() << " keys";
  }
  std::unordered_map<unsigned, unsigned> index_of;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto [known, inserted] = index_of.emplace(keys[i], indices[i]);
    if (!inserted && known->second != indices[i]) {
      return testing::AssertionFailure() << "copies of key " << keys[i] << " got indices "
                                         << known->second << " and " << indices[i];
    }
  }
  if (index_of.size() != distinct_count) {
    return testing::AssertionFailure()
           << index_of.size() << " distinct keys, but U is " << distinct_count;
  }
  std::vector<bool> taken(distinct_count, false);
  for (const auto& [key, index] : index_of) {
    if (index >= distinct_count) {
      return testing::AssertionFailure()
             << "key " << key << " got index " << index << ", not below U = " << distinct_count;
    }
    if (taken[index]) {
      return testing::AssertionFailure() << "index " << index << " given to two keys";
    }
    taken[index] = true;
  }
  return testing::AssertionSuccess();
}

// `count` keys drawn from `distinct` different random keys (each used at least once, in shuffled
// order), none of them 0xFFFFFFFF or in `avoid`.
inline std::vector<unsigned> RepeatedKeys(std::size_t count, std::size_t distinct, unsigned seed,
                                          const std::unordered_set<unsigned>& avoid = {}) {
  std::mt19937 random(seed);
  std::unordered_set<unsigned> seen;
  std::vector<unsigned> pool;
  while (pool.size() < distinct) {
    const unsigned key = static_cast<unsigned>(random());
    if (key != 0xFFFFFFFFu && !avoid.count(key) && seen.insert(key).second) pool.push_back(key);
  }
  std::vector<unsigned> keys(pool);
  std::uniform_int_distribution<std::size_t> pick(0, distinct - 1);
  while (keys.size() < count) keys.push_back(pool[pick(random)]);
  std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

}  // namespace orza_test
