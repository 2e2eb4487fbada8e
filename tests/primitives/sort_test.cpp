// Key/value sorts: keys end ascending (so equal keys are adjacent), and every (key, value)
// pair is kept, as a multiset, for the key patterns and sizes that stress a radix sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "orza32.h"
#include "primitives_fixture.h"
#include "support/device_buffer.h"

namespace {

using orza_test::DeviceBuffer;
using orza_test::kSortConfig;
using orza_test::PrimitivesTest;
using orza_test::RandomWords;

using Pairs = std::vector<std::pair<unsigned, unsigned>>;

// Reads both vectors by index without a bounds check, so each must hold at least count elements.
// Elements past count are ignored, which lets a test check just the sorted prefix of a longer
// buffer.
Pairs Zip(const std::vector<unsigned>& keys, const std::vector<unsigned>& values,
          std::size_t count) {
  Pairs pairs(count);
  for (std::size_t i = 0; i < count; ++i) pairs[i] = {keys[i], values[i]};
  return pairs;
}

// Checks the sorted arrays against the pairs that went in.
void ExpectSortedPermutation(const std::vector<unsigned>& keys_in,
                             const std::vector<unsigned>& values_in,
                             const std::vector<unsigned>& keys_out,
                             const std::vector<unsigned>& values_out, std::size_t count) {
  // Protects the iterator arithmetic and the indexing below from a short read. A fatal assertion
  // returns from this helper only, so the calling test carries on and still destroys its plan.
  ASSERT_GE(keys_out.size(), count);
  EXPECT_TRUE(
      std::is_sorted(keys_out.begin(), keys_out.begin() + static_cast<std::ptrdiff_t>(count)));
  // Sorting both sides as pairs makes this a multiset comparison: the order of values among equal
  // keys is free, but each value must still sit beside its own key. With (5,0) and (5,1) going in,
  // (5,1),(5,0) passes while (5,0),(5,0) fails.
  Pairs expected = Zip(keys_in, values_in, count);
  Pairs actual = Zip(keys_out, values_out, count);
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  EXPECT_TRUE(actual == expected) << "the sort lost or changed pairs";
}

// Gives the key for position i out of count, from a random word drawn for that position; a pattern
// may ignore any of the three. The name becomes part of a test name, so it may hold only letters,
// digits and underscores.
struct KeyPattern {
  std::string name;
  std::function<unsigned(std::size_t i, std::size_t count, unsigned random)> key;
};

// Built on the first call and then shared by the case names and the test bodies. The suites below
// pick patterns by position: Range(0, 10) must match the ten entries, and Large takes 0, 1, 5 and
// 7, so reordering the list changes what Large covers.
const std::vector<KeyPattern>& Patterns() {
  // ManyDuplicates has 17 possible keys, each one byte repeated four times: r = 20 leaves 3 and
  // gives 0x03030303.
  static const std::vector<KeyPattern> patterns = {
      {"Random", [](std::size_t, std::size_t, unsigned r) { return r; }},
      {"ManyDuplicates", [](std::size_t, std::size_t, unsigned r) { return r % 17 * 0x01010101u; }},
      {"AllEqual", [](std::size_t, std::size_t, unsigned) { return 0x12345678u; }},
      {"AllMaximal", [](std::size_t, std::size_t, unsigned) { return 0xFFFFFFFFu; }},
      {"AlreadySorted",
       [](std::size_t i, std::size_t, unsigned) { return static_cast<unsigned>(i * 2654435u); }},
      {"Reversed", [](std::size_t i, std::size_t count,
                      unsigned) { return static_cast<unsigned>((count - i) * 2654435u); }},
      // 0xFFFFFFFF (the tables' empty key) and 0 mixed into random keys.
      {"ExtremesAmongRandom",
       [](std::size_t i, std::size_t, unsigned r) {
         // The test for 5 comes first and wins where both apply: i = 0 and i = 35 give 0xFFFFFFFF,
         // i = 7 gives 0, and i = 8 keeps its random word.
         return i % 5 == 0 ? 0xFFFFFFFFu : i % 7 == 0 ? 0u : r;
       }},
      // Keys that differ in one byte only: the other bytes' passes have nothing to do.
      {"LowByteOnly",
       [](std::size_t, std::size_t, unsigned r) { return 0xAB000000u | (r & 0xFF); }},
      {"HighByteOnly", [](std::size_t, std::size_t, unsigned r) { return r & 0xFF000000u; }},
      {"TwoBytes", [](std::size_t, std::size_t, unsigned r) { return r & 0x00FF00FFu; }},
  };
  return patterns;
}

// The parameter is a position in Patterns() followed by the number of pairs.
class KeyValueSort : public PrimitivesTest,
                     public testing::WithParamInterface<std::tuple<std::size_t, std::size_t>> {};

TEST_P(KeyValueSort, KeysEndAscendingAndEveryPairIsKept) {
  const auto [pattern_index, count] = GetParam();
  const KeyPattern& pattern = Patterns()[pattern_index];
  // Seeding with the count gives a case the same words on every run, so a failure can be repeated.
  const std::vector<unsigned> random = RandomWords(count, static_cast<unsigned>(count));
  std::vector<unsigned> keys(count);
  std::vector<unsigned> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = pattern.key(i, count, random[i]);
    values[i] = static_cast<unsigned>(i);  // distinct, so a lost or doubled pair shows
  }
  // The sort works in place on these device buffers; the host vectors keep the input for the
  // comparison afterwards.
  DeviceBuffer<unsigned> device_keys(keys), device_values(values);
  const ORZAPlanHandle plan = MakePlan(kSortConfig, count);
  EXPECT_EQ(orzaSort(plan, device_keys.get(), device_values.get(), count), ORZA_OK);
  // Catches a CUDA error that the sort left behind while still answering ORZA_OK. The call also
  // resets the error state, so it is not blamed on a later test.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  ExpectSortedPermutation(keys, values, device_keys.Read(), device_values.Read(), count);
  EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
}

// Joins pattern and size, as in Reversed_1025. Names must be unique within a suite, so no two
// patterns may share one.
std::string SortCaseName(const testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info) {
  return Patterns()[std::get<0>(info.param)].name + "_" + std::to_string(std::get<1>(info.param));
}

// Around the edges of the host sort's tiles (16Ki pairs, at most 64 of them) and CUB's blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, KeyValueSort,
                         testing::Combine(testing::Range<std::size_t>(0, 10),
                                          testing::Values(1, 2, 255, 1023, 1024, 1025, 16383, 16385,
                                                          32769)),
                         SortCaseName);
// One pair below and one above 2^20, for four of the patterns only: Random, ManyDuplicates,
// Reversed and LowByteOnly.
INSTANTIATE_TEST_SUITE_P(Large, KeyValueSort,
                         testing::Combine(testing::Values<std::size_t>(0, 1, 5, 7),
                                          testing::Values((std::size_t{1} << 20) - 1,
                                                          (std::size_t{1} << 20) + 1)),
                         SortCaseName);

// One plan made for 100000 pairs sorts shorter prefixes. Each count is checked twice: the prefix
// must be a sorted permutation of the input prefix, and the rest must be unchanged.
TEST_F(PrimitivesTest, SortOfFewerPairsThanPlannedTouchesOnlyThose) {
  constexpr std::size_t kPlanned = 100000;
  const std::vector<unsigned> keys = RandomWords(kPlanned, 11);
  const std::vector<unsigned> values = RandomWords(kPlanned, 12);
  const ORZAPlanHandle plan = MakePlan(kSortConfig, kPlanned);
  for (const std::size_t count :
       {std::size_t{1}, std::size_t{3}, std::size_t{40000}, kPlanned - 1}) {
    SCOPED_TRACE(count);
    // Made anew for each count, because the previous sort has overwritten its buffers and the
    // checks compare with the unsorted input.
    DeviceBuffer<unsigned> device_keys(keys), device_values(values);
    EXPECT_EQ(orzaSort(plan, device_keys.get(), device_values.get(), count), ORZA_OK);
    const std::vector<unsigned> keys_out = device_keys.Read();
    const std::vector<unsigned> values_out = device_values.Read();
    ExpectSortedPermutation(keys, values, keys_out, values_out, count);
    // With count = 3, elements 3 to 99999 must equal the input at the same positions, for keys
    // here and for values below.
    EXPECT_TRUE(std::equal(keys.begin() + count, keys.end(), keys_out.begin() + count));
    EXPECT_TRUE(std::equal(values.begin() + count, values.end(), values_out.begin() + count));
  }
  EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
}

// Three sorts of different data share one plan, so whatever a sort leaves in the plan must not
// disturb the next. Keys use seeds 0 to 2 and values 100 to 102, which keeps the two sequences
// apart.
TEST_F(PrimitivesTest, APlanSortsAgainAndAgain) {
  const ORZAPlanHandle plan = MakePlan(kSortConfig, 5000);
  for (unsigned round = 0; round < 3; ++round) {
    const std::vector<unsigned> keys = RandomWords(5000, round);
    const std::vector<unsigned> values = RandomWords(5000, round + 100);
    DeviceBuffer<unsigned> device_keys(keys), device_values(values);
    EXPECT_EQ(orzaSort(plan, device_keys.get(), device_values.get(), 5000), ORZA_OK);
    ExpectSortedPermutation(keys, values, device_keys.Read(), device_values.Read(), 5000);
  }
  EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
}

}  // namespace

namespace {

// 64-bit keys (ORZA_UINT64 plans): the same permutation check, for keys that differ only in
// their high half, only in their low half, span a few bytes, or are random over all 64 bits.
TEST_F(PrimitivesTest, WideKeysSortAscendingKeepingEveryPair) {
  constexpr ORZAPlanConfig kWideSort{ORZA_SORT_RADIX, 0, ORZA_UINT64, ORZA_OPTION_KEY_VALUE_PAIRS};
  constexpr std::size_t kCount = 300'000;
  const ORZAPlanHandle plan = MakePlan(kWideSort, kCount);
  // The patterns capture this generator by reference and continue one sequence, so reordering them
  // changes the keys they produce.
  std::mt19937_64 generator(7);
  // In order: fully random keys; 1000 distinct keys that differ from bit 40 up, each shared by 300
  // pairs; a fixed top byte of 9 over a random low half; and keys from 1000000 to 1069999, which
  // vary in their three lowest bytes and must repeat, as 300000 pairs share 70000 values.
  const std::vector<std::function<unsigned long long(std::size_t)>> patterns = {
      [&](std::size_t) { return generator(); },
      [&](std::size_t i) { return (static_cast<unsigned long long>(i % 1000) << 40) | 5u; },
      [&](std::size_t) { return (9ull << 56) | (generator() & 0xFFFFFFFFull); },
      [&](std::size_t) { return 1'000'000 + generator() % 70'000; },
  };
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    std::vector<unsigned long long> keys(kCount);
    std::vector<unsigned> values(kCount);
    for (std::size_t i = 0; i < kCount; ++i) keys[i] = patterns[p](i), values[i] = i;
    DeviceBuffer<unsigned long long> device_keys(keys);
    DeviceBuffer<unsigned> device_values(values);
    ASSERT_EQ(orzaSort(plan, device_keys.get(), device_values.get(), kCount), ORZA_OK);
    // The comparison is written out here because ExpectSortedPermutation takes 32-bit keys.
    std::vector<std::pair<unsigned long long, unsigned>> expected(kCount), actual(kCount);
    const std::vector<unsigned long long> sorted = device_keys.Read();
    const std::vector<unsigned> moved = device_values.Read();
    for (std::size_t i = 0; i < kCount; ++i) {
      expected[i] = {keys[i], values[i]};
      actual[i] = {sorted[i], moved[i]};
    }
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.begin() + kCount)) << "pattern " << p;
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_TRUE(actual == expected) << "pattern " << p << ": the sort lost or changed pairs";
  }
  EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
}

TEST_F(PrimitivesTest, WideKeysAreSortsOnly) {
  // Starts at a nonzero value so that the last check proves a refused orzaPlan sets the handle to
  // 0. MakePlan would not do here, since it expects success.
  ORZAPlanHandle plan = 1;
  EXPECT_EQ(orzaPlan(library_, &plan,
                     ORZAPlanConfig{ORZA_SCAN, ORZA_ADD, ORZA_UINT64,
                                    ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE},
                     16, 1, 0),
            ORZA_ERROR_UNSUPPORTED);
  EXPECT_EQ(plan, 0u);
}

}  // namespace
