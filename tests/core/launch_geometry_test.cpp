#include "hash_table/launch_geometry.h"

#include <gtest/gtest.h>

namespace Kesto::CuckooHashing {
namespace {

TEST(LaunchGrid, OneThreadPerItemInBlocksOf64) {
  struct Case {
    unsigned n, x, y;
  };
  const Case cases[] = {
      {0, 0, 1},
      {1, 1, 1},
      {64, 1, 1},
      {65, 2, 1},
      {64 * 16384, 16384, 1},
      {64 * 16384 + 1, 16384, 2},
      {1u << 31, 16384, 1u << 11},
      // The largest counts: n + 63 must not wrap to a grid of no blocks.
      {0xFFFFFFC1u, 16384, 4096},
      {0xFFFFFFFFu, 16384, 4096},
  };
  for (const Case& c : cases) {
    const dim3 grid = launch_grid(c.n);
    EXPECT_EQ(grid.x, c.x) << "n=" << c.n;
    EXPECT_EQ(grid.y, c.y) << "n=" << c.n;
    EXPECT_EQ(grid.z, 1u) << "n=" << c.n;
  }
}

TEST(IterationLimit, MatchesTheWorkedValues) {
  struct Case {
    unsigned keys, slots, limit;
  };
  const Case cases[] = {{1, 2, 0}, {2, 3, 12}, {100, 125, 116}, {0, 125, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(iteration_limit(c.keys, c.slots), c.limit) << c.keys << " keys, " << c.slots;
  }
}

TEST(IterationLimit, StaysBoundedAtEveryLoad) {
  // Loads at or past the formula's pole, a table without slots, and the largest tables the
  // interface can size: never unbounded, never wrapped.
  const unsigned cases[][2] = {{976, 1000}, {1000, 1000},     {2000, 1000},
                               {5, 0},      {4294967295u, 1}, {4167000000u, 4291000000u}};
  for (const auto& c : cases) {
    const unsigned limit = iteration_limit(c[0], c[1]);
    EXPECT_GT(limit, 0u) << c[0] << " keys, " << c[1] << " slots";
    EXPECT_LE(limit, MAX_ITERATION_LIMIT) << c[0] << " keys, " << c[1] << " slots";
  }
  // Four functions at their minimum space usage, 2^32 - 1 keys: the formula's own bound.
  const unsigned largest = iteration_limit(4167000000u, 4292010000u);
  EXPECT_LT(largest, MAX_ITERATION_LIMIT);
  EXPECT_GT(largest, 10000u);
}

}  // namespace
}  // namespace Kesto::CuckooHashing
