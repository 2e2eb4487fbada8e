// The two key widths of the exported interface as one type parameter: each family's functions,
// its reserved key, and keys that exercise its width. Typed tests run their bodies over both
// (KeyFamilies).
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "orza_hash.h"

namespace orza_test {

template <class Key>
struct KeyFamily;

template <>
struct KeyFamily<unsigned> {
  static constexpr const char* kName = "32-bit keys";
  static constexpr unsigned kReserved = 0xFFFFFFFFu;
  static constexpr const char* kAggregateName = "orzaHashAggregate";
  static ORZAResult Create(ORZALibraryHandle library, ORZATableHandle* table,
                           const ORZAHashTableConfig* config) {
    return orzaHashTable(library, table, config);
  }
  static ORZAResult Insert(ORZATableHandle table, const unsigned* keys, const unsigned* values,
                           unsigned count) {
    return orzaHashInsert(table, keys, values, count);
  }
  static ORZAResult Retrieve(ORZATableHandle table, const unsigned* keys, void* results,
                             unsigned count) {
    return orzaHashRetrieve(table, keys, results, count);
  }
  static ORZAResult RetrieveAsync(ORZATableHandle table, const unsigned* keys, void* results,
                                  unsigned count, cudaStream_t stream) {
    return orzaHashRetrieveAsync(table, keys, results, count, stream);
  }
  static ORZAResult AllKeys(ORZATableHandle table, unsigned** keys) {
    return orzaHashGetAllKeys(table, keys);
  }
  static ORZAResult Aggregate(ORZATableHandle table, const unsigned* keys, const void* values,
                              ORZAHashValueType value_type, unsigned count,
                              const ORZAHashAggregates* aggregates) {
    return orzaHashAggregate(table, keys, values, value_type, count, aggregates);
  }
  // Random distinct keys below the reserved one.
  static std::vector<unsigned> DistinctKeys(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned> keys;
    std::vector<bool> taken(std::size_t{1} << 24);
    while (keys.size() < count) {
      const unsigned key = generator() & 0xFFFFFFu;
      if (!taken[key]) taken[key] = true, keys.push_back(key * 255u + 3u);
    }
    return keys;
  }
};

template <>
struct KeyFamily<unsigned long long> {
  static constexpr const char* kName = "64-bit keys";
  static constexpr unsigned long long kReserved = 0xFFFFFFFFFFFFFFFFull;
  static constexpr const char* kAggregateName = "orzaHash64Aggregate";
  static ORZAResult Create(ORZALibraryHandle library, ORZATableHandle* table,
                           const ORZAHashTableConfig* config) {
    return orzaHash64Table(library, table, config);
  }
  static ORZAResult Insert(ORZATableHandle table, const unsigned long long* keys,
                           const unsigned* values, unsigned count) {
    return orzaHash64Insert(table, keys, values, count);
  }
  static ORZAResult Retrieve(ORZATableHandle table, const unsigned long long* keys, void* results,
                             unsigned count) {
    return orzaHash64Retrieve(table, keys, results, count);
  }
  static ORZAResult RetrieveAsync(ORZATableHandle table, const unsigned long long* keys,
                                  void* results, unsigned count, cudaStream_t stream) {
    return orzaHash64RetrieveAsync(table, keys, results, count, stream);
  }
  static ORZAResult AllKeys(ORZATableHandle table, unsigned long long** keys) {
    return orzaHash64GetAllKeys(table, keys);
  }
  static ORZAResult Aggregate(ORZATableHandle table, const unsigned long long* keys,
                              const void* values, ORZAHashValueType value_type, unsigned count,
                              const ORZAHashAggregates* aggregates) {
    return orzaHash64Aggregate(table, keys, values, value_type, count, aggregates);
  }
  // Distinct keys that only a full 64-bit comparison tells apart: in groups of four that share
  // their low or their high half, mixed with random keys of every magnitude.
  static std::vector<unsigned long long> DistinctKeys(std::size_t count, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::vector<unsigned long long> keys;
    keys.reserve(count);
    for (unsigned long long i = 0; keys.size() < count; ++i) {
      switch (i % 4) {
        case 0:
          keys.push_back(i);  // small keys, as 32-bit ones
          break;
        case 1:
          keys.push_back((i << 32) | 7u);  // one low half, many high halves
          break;
        case 2:
          keys.push_back((1ull << 63) | (7ull << 32) | i);  // one high half, many low halves
          break;
        default: {
          // Bit 62 set, which no key of the other groups has at these counts.
          const unsigned long long key = generator() | (1ull << 62);
          keys.push_back(key == kReserved ? key - 1 : key);
        }
      }
    }
    return keys;
  }
};

using KeyFamilies = testing::Types<unsigned, unsigned long long>;

struct KeyFamilyNames {
  template <class Key>
  static std::string GetName(int) {
    return sizeof(Key) == 4 ? "Keys32" : "Keys64";
  }
};

// The reserved key of a width: it marks empty slots and is never stored.
template <class Key>
constexpr Key kReservedKey = static_cast<Key>(~Key{0});

// The key of width `Key` that stands for the 32-bit key `key` in a test written with 32-bit
// keys: the key itself at 32 bits; at 64 bits a key whose halves each repeat across keys (the
// high half holds the key's upper 16 bits under a constant, the low half its lower 16 bits twice),
// so that only a comparison of all 64 bits tells two keys apart. One to one, and the reserved
// key stands for the reserved key.
template <class Key>
constexpr Key KeyOfWidth(unsigned key) {
  if constexpr (sizeof(Key) == 4) {
    return key;
  } else {
    if (key == 0xFFFFFFFFu) return kReservedKey<Key>;
    const unsigned long long high = 0xA5A50000u | (key >> 16);
    const unsigned long long low = (key & 0xFFFFu) * 0x10001u;
    return (high << 32) | low;
  }
}
template <class Key>
std::vector<Key> KeysOfWidth(const std::vector<unsigned>& keys) {
  std::vector<Key> wide(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) wide[i] = KeyOfWidth<Key>(keys[i]);
  return wide;
}

// The name under which the host runtime reports the instance of `kernel` for N functions and
// keys of `Key`, as the kernels templated over the key type are named.
template <class Key>
std::string KernelName(const std::string& kernel, unsigned N) {
  return kernel + "<" + std::to_string(N) + (sizeof(Key) == 8 ? ", wide>" : ">");
}

// The refusal a build of a batch holding the reserved key prints.
template <class Key>
std::string ReservedKeyRefusal() {
  return std::string("!!! Key ") + (sizeof(Key) == 4 ? "0xFFFFFFFF" : "0xFFFFFFFFFFFFFFFF") +
         " is reserved for empty slots and cannot be stored; nothing was built.\n";
}

}  // namespace orza_test
