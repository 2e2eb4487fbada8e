// The CPU hash tables a user would otherwise pick, driven the way they are used: builds on one
// thread (they are not concurrent), read-only lookups split over two threads.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "huge_page_allocator.h"

namespace orza_bench {

template <class Map>
struct Peer {
  using Key = typename Map::key_type;
  Map map;

  void Build(const std::vector<Key>& keys, const std::vector<std::uint32_t>& values) {
    map.clear();
    map.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], values[i]);
  }

  // One half of the queries on each of two threads.
  template <class Answer>
  void Lookup(const std::vector<Key>& queries, std::vector<Answer>& results, Answer missing) const {
    auto run = [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const auto found = map.find(queries[i]);
        results[i] = found == map.end() ? missing : found->second;
      }
    };
    const std::size_t half = queries.size() / 2;
    std::thread second(run, half, queries.size());
    run(0, half);
    second.join();
  }
};

// The peers' own default hashes, on huge pages as our tables are.
template <class Value, class Key = std::uint32_t>
using BoostOf = boost::unordered_flat_map<Key, Value, boost::hash<Key>, std::equal_to<Key>,
                                          HugePageAllocator<std::pair<const Key, Value>>>;
template <class Value, class Key = std::uint32_t>
using AbslOf = absl::flat_hash_map<Key, Value, absl::Hash<Key>, std::equal_to<Key>,
                                   HugePageAllocator<std::pair<const Key, Value>>>;

using BoostMap = BoostOf<std::uint32_t>;
using AbslMap = AbslOf<std::uint32_t>;
// 64-bit keys to 32-bit values, beside the tables of 64-bit keys.
using Boost64Map = BoostOf<std::uint32_t, std::uint64_t>;
using Absl64Map = AbslOf<std::uint32_t, std::uint64_t>;

// Dictionary encoding: the first sight of a key gets the next id.
template <class Map>
void Encode(Map& map, const std::vector<std::uint32_t>& keys) {
  map.clear();
  map.reserve(keys.size());
  std::uint32_t next = 0;
  for (std::uint32_t key : keys) next += map.try_emplace(key, next).second;
}

// Grouping: a sorted copy of the pairs, then key -> (first, count) for each run of one key.
template <class Map>
void Group(Map& map, const std::vector<std::uint32_t>& keys,
           const std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& grouped_values) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) pairs[i] = {keys[i], values[i]};
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  map.clear();
  grouped_values.resize(pairs.size());
  for (std::size_t first = 0; first < pairs.size();) {
    std::size_t last = first;
    while (last < pairs.size() && pairs[last].first == pairs[first].first) {
      grouped_values[last] = pairs[last].second;
      ++last;
    }
    map.emplace(pairs[first].first,
                std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(first),
                                                        static_cast<std::uint32_t>(last - first)));
    first = last;
  }
}

using BoostRunMap = BoostOf<std::pair<std::uint32_t, std::uint32_t>>;

// Reduce by key: a group's count, sum (wrapping modulo 2^64), minimum and maximum of int64
// values, as a user writes it with `map[key] += value`.
struct Accumulator {
  std::uint64_t count = 0;
  std::uint64_t sum = 0;
  std::int64_t minimum = std::numeric_limits<std::int64_t>::max();
  std::int64_t maximum = std::numeric_limits<std::int64_t>::min();
  Accumulator& operator+=(std::int64_t value) {
    ++count;
    sum += static_cast<std::uint64_t>(value);
    minimum = std::min(minimum, value);
    maximum = std::max(maximum, value);
    return *this;
  }
};

template <class Key>
using BoostAggregateMap = BoostOf<Accumulator, Key>;

// On one thread, as the peers' builds are; the map keeps its capacity from the last run.
template <class Map>
void AggregateByKey(Map& map, const std::vector<typename Map::key_type>& keys,
                    const std::vector<std::int64_t>& values) {
  map.clear();
  for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] += values[i];
}
using AbslRunMap = AbslOf<std::pair<std::uint32_t, std::uint32_t>>;

}  // namespace orza_bench
