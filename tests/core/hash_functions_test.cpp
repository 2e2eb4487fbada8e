#include "hash_functions/hash_functions.cuh"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hash_table/cuckoo_device.cuh"

namespace Kesto::CuckooHashing {
namespace {

struct HashCase {
  unsigned x, y, key, table_size, expected;
};

TEST(HashFunction, ReducesTheWrappedSumByThePrimeThenByTheTableSize) {
  const HashCase cases[] = {
      {0xFFFFFFFFu, 1, 0, 1000, 0},  // the sum wraps to 0 before the reduction
      {0, 4294967295u, 0, 1000, 4},  // 2^32 - 1 reduces to 4
      {0, 4294967291u, 0, 1000, 0},  // the prime itself reduces to 0
      {0, 4294967290u, 0, 0xFFFFFFFFu, 4294967290u},
      {0x12345678u, 99, 0x12345678u, 7, 99 % 7},
      {0xDEADBEEFu, 12345, 42, 1, 0},  // a table of one slot
  };
  for (const HashCase& c : cases) {
    Functions<2> functions{{{c.x, c.y}, {1, 0}}};
    unsigned locations[2];
    KeyLocations<2>(functions, c.table_size, c.key, locations);
    EXPECT_EQ(locations[0], c.expected) << "x=" << c.x << " y=" << c.y << " key=" << c.key;
  }
}

TEST(HashFunction, KeyLocationsKeepsCoincidingLocations) {
  const Functions<3> same{{{5, 7}, {5, 7}, {5, 7}}};
  unsigned locations[3];
  KeyLocations<3>(same, 1000, 123, locations);
  EXPECT_EQ(locations[0], locations[1]);
  EXPECT_EQ(locations[1], locations[2]);
}

TEST(StashOffset, AddsBeforeXorAndReducesBy101) {
  EXPECT_EQ(stash_offset(uint2{0, 0}, 12345), 12345u % 101);
  // (1 + 0xFFFFFFFF) wraps to 0, then 0 ^ 5 = 5.
  EXPECT_EQ(stash_offset(uint2{5, 0xFFFFFFFFu}, 1), 5u);
  // The other order, (1 ^ 6) + 3 = 10, would differ from (1 + 3) ^ 6 = 2.
  EXPECT_EQ(stash_offset(uint2{6, 3}, 1), 2u);
  EXPECT_NE(stash_offset(uint2{6, 3}, 1), ((1u ^ 6u) + 3u) % 101);
}

TEST(DetermineNextLocation, MovesToTheNextFunctionAndWraps) {
  const Functions<4> functions{{{1, 10}, {1, 20}, {1, 30}, {1, 40}}};
  const unsigned key = 0;  // locations (1 + y) % 1000: 11, 21, 31, 41
  EXPECT_EQ(determine_next_location<4>(functions, 1000, key, 11), 21u);
  EXPECT_EQ(determine_next_location<4>(functions, 1000, key, 21), 31u);
  EXPECT_EQ(determine_next_location<4>(functions, 1000, key, 31), 41u);
  EXPECT_EQ(determine_next_location<4>(functions, 1000, key, 41), 11u);
  EXPECT_EQ(determine_next_location<4>(functions, 1000, key, 999), 11u);
  // Coinciding locations: the lowest matching function decides.
  const Functions<3> twins{{{1, 10}, {1, 10}, {1, 30}}};
  EXPECT_EQ(determine_next_location<3>(twins, 1000, key, 11), 11u);
}

// A view computes its locations with its own remainder (a multiplication on the host); they
// must match the plain remainder for every dividend, at slot counts from 1 to 2^32 - 1.
TEST(CuckooView, LocationsAndEvictionOrderMatchThePlainRemainder) {
  std::mt19937 random(7);
  const unsigned slot_counts[] = {1,       2,        3,           7,           1000,
                                  1250001, 20000001, 0x80000001u, 0xFFFFFFFBu, 0xFFFFFFFFu};
  for (const unsigned slot_count : slot_counts) {
    Functions<4> functions;
    for (uint2& pair : functions.pairs) {
      pair = uint2{static_cast<unsigned>(random() | 1u), static_cast<unsigned>(random())};
    }
    const CuckooView<4, const unsigned long long> view{nullptr, slot_count, functions, {}, 0};
    // Keys whose hashes land on the divisor's edges, then random ones.
    std::vector<unsigned> keys;
    for (const unsigned hash :
         {0u, 1u, slot_count - 1, slot_count, 2 * slot_count - 1, HASH_PRIME - 1}) {
      keys.push_back((hash - functions.pairs[0].y) ^ functions.pairs[0].x);
    }
    for (int i = 0; i < 2000; ++i) keys.push_back(static_cast<unsigned>(random()));
    for (const unsigned key : keys) {
      unsigned expected[4];
      KeyLocations<4>(functions, slot_count, key, expected);
      for (unsigned i = 0; i < 4; ++i) {
        ASSERT_EQ(view.location(i, key), expected[i]) << "slots=" << slot_count << " key=" << key;
      }
      ASSERT_EQ(view.next_location(key, expected[1]),
                determine_next_location<4>(functions, slot_count, key, expected[1]));
    }
  }
}

// The generator is process-wide and seeded at its first draw, so the check runs in a fresh
// child process.
TEST(DrawHashConstants, FirstDrawsOfAProcessAreMt19937SeededWith5489) {
  EXPECT_EXIT(
      {
        uint2 pairs[5];
        DrawHashConstants(5, pairs);
        std::mt19937 reference(5489u);
        bool same = true;
        for (const uint2& pair : pairs) {
          unsigned x = static_cast<unsigned>(reference()) % HASH_PRIME;
          same &= pair.x == (x == 0 ? 1u : x);
          same &= pair.y == static_cast<unsigned>(reference()) % HASH_PRIME;
        }
        std::exit(same ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Kesto::CuckooHashing
