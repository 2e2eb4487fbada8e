// Load and contention through the public interface: a million keys at the lowest space usages
// four functions allow, one key a hundred thousand times, and two tables used in turn; for 32-bit
// keys and for 64-bit ones (whose high-load builds take a quarter of the keys, and whose pairs of
// tables mix the widths).
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "api_table.h"
#include "case_tally.h"
#include "key_batches.h"
#include "large_sizes.h"
#include "orza32.h"
#include "test_seed.h"

namespace orza_reliability {
namespace {

// Holds the library handle for one test. It is no testing::Test itself, so suites with different
// parameter types can each inherit it beside their own TestWithParam base.
class LoadFixture {
 protected:
  // ASSERT_EQ can only be used in a function returning void. A fatal failure here, reached through
  // SetUp, makes gtest skip the test body, so no test runs without a library.
  void CreateLibrary() { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void DestroyLibrary() { EXPECT_EQ(orzaDestroy(library_), ORZA_OK); }

  // Tables made from this handle are locals of the test bodies, so they go out of scope before
  // TearDown destroys the library.
  ORZALibraryHandle library_ = 0;
};

struct LoadCase {
  ORZAHashTableType kind;
  float space_usage;
  unsigned key_bits = 32;
};

void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << KindName(c.kind) << " at " << c.space_usage << ", " << c.key_bits << "-bit keys";
}

class HighLoad : public testing::TestWithParam<LoadCase>, protected LoadFixture {
 protected:
  void SetUp() override { CreateLibrary(); }
  void TearDown() override { DestroyLibrary(); }
};

// Near the four-function minimum of 1.03 a build may run out of attempts; it must then say so
// and leave a handle that builds a smaller batch. A build that succeeds must have lost nothing.
TEST_P(HighLoad, AMillionKeysBuildOrFailCleanly) {
  const LoadCase& c = GetParam();
  ORZA_SKIP_UNLESS_OFFERED(library_, c.kind);
  const std::uint32_t seed =
      CaseSeed(static_cast<std::uint32_t>(c.kind * 1000 + c.space_usage * 100));
  SCOPED_TRACE(SeedNote(seed));
  const unsigned keys = c.key_bits == 64 ? kMillion / 4 : kMillion;
  const Batch batch = MakeBatch(KeyPattern::kRandom, keys, 1, seed);
  ApiTable table(library_, c.kind, keys, c.space_usage, c.key_bits);
  ASSERT_EQ(table.created(), ORZA_OK);
  const ORZAResult inserted = table.Insert(batch);
  if (inserted == ORZA_OK) {
    EXPECT_TRUE(table.HoldsExactly(batch, AbsentKeys(batch.keys, keys / 10, seed), seed));
  } else {
    EXPECT_EQ(inserted, ORZA_ERROR_FAILED);
    std::printf("[reliability] %s at space usage %.2f: %u %u-bit keys failed all attempts\n",
                KindName(c.kind).c_str(), static_cast<double>(c.space_usage), keys, c.key_bits);
    const Batch smaller = MakeBatch(KeyPattern::kRandom, keys / 100, 1, seed + 1);
    ASSERT_EQ(table.Insert(smaller), ORZA_OK) << "the handle after a failed build";
    EXPECT_TRUE(table.HoldsExactly(smaller, AbsentKeys(smaller.keys, 1000, seed), seed));
  }
  CountCheckedBuild(c.kind);
}

std::string LoadCaseName(const testing::TestParamInfo<LoadCase>& param_info) {
  std::ostringstream name;
  name << KindName(param_info.param.kind).substr(11) << "_Usage"
       << static_cast<int>(param_info.param.space_usage * 100 + 0.5f)
       << KeyWidthSuffix(param_info.param.key_bits);
  return name.str();
}

INSTANTIATE_TEST_SUITE_P(
    FourFunctions, HighLoad,
    testing::Values(LoadCase{ORZA_TABLE_BASIC, 1.03f}, LoadCase{ORZA_TABLE_BASIC, 1.05f},
                    LoadCase{ORZA_TABLE_BASIC, 1.1f}, LoadCase{ORZA_TABLE_COMPACTING, 1.03f},
                    LoadCase{ORZA_TABLE_COMPACTING, 1.1f}, LoadCase{ORZA_TABLE_MULTIVALUE, 1.03f},
                    LoadCase{ORZA_TABLE_MULTIVALUE, 1.1f}, LoadCase{ORZA_TABLE_BASIC, 1.03f, 64},
                    LoadCase{ORZA_TABLE_BASIC, 1.1f, 64},
                    LoadCase{ORZA_TABLE_COMPACTING, 1.03f, 64},
                    LoadCase{ORZA_TABLE_MULTIVALUE, 1.03f, 64}),
    LoadCaseName);

class OneKey : public testing::TestWithParam<KindOfWidth>, protected LoadFixture {
 protected:
  void SetUp() override { CreateLibrary(); }
  void TearDown() override { DestroyLibrary(); }
};

// Every thread of the build contends for the same few slots. Tables that merge copies hold the
// key once (compacting: index 0 for every copy; multivalue: one run of all the values).
TEST_P(OneKey, AHundredThousandCopiesHoldTogether) {
  const auto [kind, key_bits] = GetParam();
  ORZA_SKIP_UNLESS_OFFERED(library_, kind);
  const unsigned copies = 100000;
  const std::uint32_t seed = CaseSeed(50 + kind);
  SCOPED_TRACE(SeedNote(seed));
  const Batch batch = MakeBatch(KeyPattern::kAllEqual, copies, copies, seed);
  ApiTable table(library_, kind, copies, 1.25f, key_bits);
  ASSERT_EQ(table.created(), ORZA_OK);
  ASSERT_EQ(table.Insert(batch), ORZA_OK);
  EXPECT_TRUE(table.HoldsExactly(batch, AbsentKeys(batch.keys, 1000, seed), seed));
  CountCheckedBuild(kind);
}

INSTANTIATE_TEST_SUITE_P(MergingKinds, OneKey,
                         testing::Values(KindOfWidth{ORZA_TABLE_COMPACTING, 32},
                                         KindOfWidth{ORZA_TABLE_MULTIVALUE, 32},
                                         KindOfWidth{ORZA_TABLE_COMPACTING, 64},
                                         KindOfWidth{ORZA_TABLE_MULTIVALUE, 64}),
                         [](const testing::TestParamInfo<KindOfWidth>& param_info) {
                           return KindOfWidthName(param_info.param);
                         });

class TwoTables : public testing::TestWithParam<std::pair<KindOfWidth, KindOfWidth>>,
                  protected LoadFixture {
 protected:
  void SetUp() override { CreateLibrary(); }
  void TearDown() override { DestroyLibrary(); }
};

// Two live tables share the process-wide generator and the library instance; building and
// querying them in turn must not let one disturb the other.
TEST_P(TwoTables, UsedInTurnEachHoldsItsOwn) {
  const auto [first_table, second_table] = GetParam();
  const ORZAHashTableType first_kind = first_table.kind, second_kind = second_table.kind;
  ORZA_SKIP_UNLESS_OFFERED(library_, first_kind);
  ORZA_SKIP_UNLESS_OFFERED(library_, second_kind);
  const std::uint32_t seed = CaseSeed(70 + first_kind * 3 + second_kind);
  SCOPED_TRACE(SeedNote(seed));
  const Batch first = MakeBatch(KeyPattern::kRepeated, 20000, 2, seed);
  const Batch second = MakeBatch(KeyPattern::kRandom, 30000, 1, seed + 1);
  const Batch first_again = MakeBatch(KeyPattern::kSequential, 15000, 1, seed + 2);
  const float first_usage = first_kind == ORZA_TABLE_BASIC ? 1.5f : 1.25f;
  ApiTable a(library_, first_kind, 20000, first_usage, first_table.key_bits);
  ApiTable b(library_, second_kind, 30000, 1.1f, second_table.key_bits);
  ASSERT_EQ(a.created(), ORZA_OK);
  ASSERT_EQ(b.created(), ORZA_OK);

  ASSERT_EQ(a.Insert(first), ORZA_OK);
  ASSERT_EQ(b.Insert(second), ORZA_OK);
  EXPECT_TRUE(a.HoldsExactly(first, second.keys, seed)) << "first table";
  EXPECT_TRUE(b.HoldsExactly(second, first.keys, seed)) << "second table";
  ASSERT_EQ(a.Insert(first_again), ORZA_OK);
  EXPECT_TRUE(b.HoldsExactly(second, first_again.keys, seed)) << "second table, after a rebuild "
                                                                 "of the first";
  EXPECT_TRUE(a.HoldsExactly(first_again, AbsentKeys(first_again.keys, 1000, seed), seed))
      << "first table, rebuilt";
  CountCheckedBuild(first_kind);
  CountCheckedBuild(second_kind);
}

INSTANTIATE_TEST_SUITE_P(
    KindPairs, TwoTables,
    testing::Values(
        std::pair{KindOfWidth{ORZA_TABLE_BASIC, 32}, KindOfWidth{ORZA_TABLE_BASIC, 32}},
        std::pair{KindOfWidth{ORZA_TABLE_BASIC, 32}, KindOfWidth{ORZA_TABLE_COMPACTING, 32}},
        std::pair{KindOfWidth{ORZA_TABLE_BASIC, 32}, KindOfWidth{ORZA_TABLE_MULTIVALUE, 32}},
        std::pair{KindOfWidth{ORZA_TABLE_COMPACTING, 32}, KindOfWidth{ORZA_TABLE_COMPACTING, 32}},
        std::pair{KindOfWidth{ORZA_TABLE_COMPACTING, 32}, KindOfWidth{ORZA_TABLE_MULTIVALUE, 32}},
        std::pair{KindOfWidth{ORZA_TABLE_MULTIVALUE, 32}, KindOfWidth{ORZA_TABLE_MULTIVALUE, 32}},
        // Tables of both widths side by side, and two of 64-bit keys.
        std::pair{KindOfWidth{ORZA_TABLE_BASIC, 32}, KindOfWidth{ORZA_TABLE_BASIC, 64}},
        std::pair{KindOfWidth{ORZA_TABLE_COMPACTING, 64}, KindOfWidth{ORZA_TABLE_MULTIVALUE, 32}},
        std::pair{KindOfWidth{ORZA_TABLE_MULTIVALUE, 64}, KindOfWidth{ORZA_TABLE_BASIC, 64}},
        std::pair{KindOfWidth{ORZA_TABLE_COMPACTING, 64}, KindOfWidth{ORZA_TABLE_COMPACTING, 64}}),
    [](const testing::TestParamInfo<std::pair<KindOfWidth, KindOfWidth>>& param_info) {
      return KindOfWidthName(param_info.param.first) + "_" +
             KindOfWidthName(param_info.param.second);
    });

}  // namespace
}  // namespace orza_reliability
