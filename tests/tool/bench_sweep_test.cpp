// A small sweep over real tables: every point builds, its lookups are right, the probe figures
// account for every key, and the figures stay within what N functions and a stash allow.
#include "bench_sweep.h"

#include <gtest/gtest.h>

#include <numeric>

#include "bench_kinds.h"

namespace orza_tool {
namespace {

TEST(BenchSweep, EveryKindAndFunctionCountGivesConsistentFigures) {
  BenchOptions options;
  options.functions = {2, 4};
  options.key_counts = {3000};
  options.loads = {0.4, 0.9};
  const std::vector<BenchPoint> points = RunSweep(options);
  // Two loads for each function count (two functions: 0.9 is measured at its minimum 2.01).
  ASSERT_EQ(points.size(), BenchKinds().size() * 4);
  for (const BenchPoint& p : points) {
    SCOPED_TRACE(p.kind + " N=" + std::to_string(p.functions) + " load " +
                 std::to_string(p.load_factor()));
    ASSERT_TRUE(p.built);
    EXPECT_EQ(p.faults, 0u);
    ASSERT_EQ(p.keys_at.size(), p.functions + 1);
    EXPECT_EQ(std::accumulate(p.keys_at.begin(), p.keys_at.end(), 0ull), p.keys);
    EXPECT_EQ(p.keys_at.back(), p.stash_size);
    EXPECT_GE(p.reads_found, 1.0);
    EXPECT_LE(p.reads_found, p.functions + 1.0);
    EXPECT_GE(p.reads_absent, 1.0);
    EXPECT_LE(p.reads_absent, p.functions + 1.0);
    EXPECT_GE(p.replayed_exchanges_per_key, 1.0);
    EXPECT_GT(p.build_keys_per_second, 0);
    EXPECT_GT(p.lookup_queries_per_second, 0);
    EXPECT_GE(p.build_attempts, 1u);
  }
}

}  // namespace
}  // namespace orza_tool
