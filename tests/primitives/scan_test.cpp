// Inclusive sums against std::inclusive_scan, at sizes around the edges of the work's tiles and
// for counts below the plan's.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "orza32.h"
#include "primitives_fixture.h"
#include "support/device_buffer.h"

namespace {

using orza_test::DeviceBuffer;
using orza_test::kSumConfig;
using orza_test::PrimitivesTest;
using orza_test::RandomWords;

// Unsigned addition wraps modulo 2^32, so the device's sums must wrap the same way to compare
// equal. `count` may not exceed the input's size; {3, 4, 5} with count 2 gives {3, 7}.
std::vector<unsigned> Expected(const std::vector<unsigned>& input, std::size_t count) {
  std::vector<unsigned> sums(count);
  std::inclusive_scan(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(count),
                      sums.begin());
  return sums;
}

class InclusiveSum : public PrimitivesTest, public testing::WithParamInterface<std::size_t> {};

// Full-range words, so the sums wrap around 2^32 many times.
TEST_P(InclusiveSum, MatchesTheStandardScanAndLeavesTheInputAlone) {
  const std::size_t count = GetParam();
  const std::vector<unsigned> input = RandomWords(count, static_cast<unsigned>(count));
  DeviceBuffer<unsigned> device_input(input), output(count);
  const ORZAPlanHandle plan = MakePlan(kSumConfig, count);
  EXPECT_EQ(orzaScan(plan, output.get(), device_input.get(), count), ORZA_OK);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(output.Read(), Expected(input, count));
  // Catches a scan that uses its input as scratch space, which the output alone would not show.
  EXPECT_EQ(device_input.Read(), input);
  EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
}

// The sizes step across 128 and 1024, and sit on both sides of 4096 and 65536. The size alone
// names a case, so no size may repeat.
INSTANTIATE_TEST_SUITE_P(Sizes, InclusiveSum,
                         testing::Values(1, 2, 3, 127, 128, 129, 1023, 1024, 1025, 4095, 4097,
                                         65535, 65537, std::size_t{1} << 20),
                         [](const testing::TestParamInfo<std::size_t>& size) {
                           return std::to_string(size.param);
                         });

// The flags the tables sum: 0/1 words whose sums are ranks.
TEST_F(PrimitivesTest, InclusiveSumOfFlagsGivesRanks) {
  std::vector<unsigned> flags(5000);
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = i % 3 == 0;
  DeviceBuffer<unsigned> input(flags), output(flags.size());
  const ORZAPlanHandle plan = MakePlan(kSumConfig, flags.size());
  EXPECT_EQ(orzaScan(plan, output.get(), input.get(), flags.size()), ORZA_OK);
  const std::vector<unsigned> ranks = output.Read();
  // Word 0 is flagged and an inclusive sum counts its own element; an exclusive scan would give 0
  // here.
  EXPECT_EQ(ranks.front(), 1u);
  // Flags sit at 0, 3, ..., 4998, so there are 4998 / 3 + 1 = 1667; word 4999 is unflagged and
  // repeats that rank.
  EXPECT_EQ(ranks.back(), 1667u);
  EXPECT_EQ(ranks, Expected(flags, flags.size()));
  EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
}

TEST_F(PrimitivesTest, InclusiveSumOfFewerElementsThanPlannedWritesOnlyThose) {
  constexpr std::size_t kPlanned = std::size_t{1} << 20;
  const std::vector<unsigned> input = RandomWords(kPlanned, 7);
  const std::vector<unsigned> untouched(kPlanned, 0xA5A5A5A5u);
  DeviceBuffer<unsigned> device_input(input), output(untouched);
  const ORZAPlanHandle plan = MakePlan(kSumConfig, kPlanned);
  for (const std::size_t count : {std::size_t{1}, std::size_t{1000}, kPlanned - 1, kPlanned}) {
    SCOPED_TRACE(count);
    // The input is the same each round, so sums left by a smaller count would already be right and
    // could hide a scan that writes too little.
    output.Write(untouched);
    EXPECT_EQ(orzaScan(plan, output.get(), device_input.get(), count), ORZA_OK);
    // The fill pattern stays after the first `count` words, so a write past `count` shows as a
    // mismatch.
    std::vector<unsigned> expected = untouched;
    const std::vector<unsigned> sums = Expected(input, count);
    std::copy(sums.begin(), sums.end(), expected.begin());
    EXPECT_EQ(output.Read(), expected);
  }
  EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
}

}  // namespace
