// Two hash functions just above their minimum space usage of 2.01, where cuckoo hashing with
// two choices is close to its threshold: builds may use many attempts or fail, and must end
// cleanly either way, through every class and for both key widths.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "api_table.h"
#include "case_tally.h"
#include "class_table.h"
#include "key_batches.h"
#include "large_sizes.h"
#include "orza32.h"
#include "test_seed.h"

namespace orza_reliability {
namespace {

struct ThresholdCase {
  ORZAHashTableType kind;
  float space_usage;
  // Defaults to 32 so that only the 64-bit cases in the suite's list have to name a width.
  unsigned key_bits = 32;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ThresholdCase.
void PrintTo(const ThresholdCase& c, std::ostream* out) {
  *out << KindName(c.kind) << " at " << c.space_usage << ", " << c.key_bits << "-bit keys";
}

// Each case gets its own library. The table is a local of the test body, so it is gone before
// TearDown destroys the library.
class NearThreshold : public testing::TestWithParam<ThresholdCase> {
 protected:
  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override { EXPECT_EQ(orzaDestroy(library_), ORZA_OK); }

  ORZALibraryHandle library_ = 0;
};

TEST_P(NearThreshold, TwoFunctionsBuildOrFailCleanly) {
  const ThresholdCase& c = GetParam();
  if (!ClassAvailable(c.kind)) {
    GTEST_SKIP() << "the class of " << KindName(c.kind) << " is not in this tree yet";
  }
  // The key width is left out of the number, so the 32-bit and 64-bit cases of one kind and usage
  // draw the same seed. A usage of 2.01 adds 201.
  const std::uint32_t seed =
      CaseSeed(static_cast<std::uint32_t>(900 + c.kind * 1000 + c.space_usage * 100));
  SCOPED_TRACE(SeedNote(seed));
  const Batch batch = MakeBatch(KeyPattern::kRandom, kHundredThousand, 1, seed);
  ClassTable table(c.kind, library_, c.key_bits);
  ASSERT_TRUE(table.Initialize(kHundredThousand, c.space_usage, 2));
  // Kept rather than asserted, because either outcome is acceptable here; the line printed next is
  // the only record of which one occurred.
  const ORZAResult built = table.Insert(batch);
  std::printf("[reliability] %s, 2 functions at %.2f: %s\n", KindName(c.kind).c_str(),
              static_cast<double>(c.space_usage), built == ORZA_OK ? "built" : "failed");
  if (built == ORZA_OK) {
    // Already built; check what the build holds without building again.
    const std::vector<unsigned> queries =
        QueriesFor(batch, AbsentKeys(batch.keys, kHundredThousand / 10, seed), seed);
    EXPECT_TRUE(AnswersMatch(c.kind, batch, queries, table.Lookup(queries)));
  } else {
    // Running out of attempts is the one failure accepted; any other code, such as out of memory,
    // fails the test.
    EXPECT_EQ(built, ORZA_ERROR_FAILED);
    // A quarter of the keys in the same table turns a usage of 2.01 into about 8.04 per key, far
    // from the threshold, so this build is expected to succeed.
    const Batch smaller = MakeBatch(KeyPattern::kRandom, kHundredThousand / 4, 1, seed + 1);
    EXPECT_EQ(CheckBuildAndRebuild(table, c.kind, {2, kHundredThousand, c.space_usage}, smaller,
                                   KeyPattern::kRandom, 1, seed + 1),
              2u)
        << "the table after a failed build";
  }
  // Reached after a success and after a clean failure alike, but not by a skipped case or a failed
  // ASSERT.
  CountCheckedBuild(c.kind);
}

std::string ThresholdCaseName(const testing::TestParamInfo<ThresholdCase>& param_info) {
  std::ostringstream name;
  // Drops 11 characters, the length of "ORZA_TABLE_". Adding 0.5 rounds before the cast truncates:
  // 2.1f * 100 falls just under 210 in float and would otherwise be named 209. Test names must be
  // unique, so two usages of one kind and width must differ in their hundredths.
  name << KindName(param_info.param.kind).substr(11) << "_Usage"
       << static_cast<int>(param_info.param.space_usage * 100 + 0.5f)
       << KeyWidthSuffix(param_info.param.key_bits);
  return name.str();
}

INSTANTIATE_TEST_SUITE_P(TwoFunctions, NearThreshold,
                         testing::Values(ThresholdCase{ORZA_TABLE_BASIC, 2.01f},
                                         ThresholdCase{ORZA_TABLE_BASIC, 2.05f},
                                         ThresholdCase{ORZA_TABLE_BASIC, 2.1f},
                                         ThresholdCase{ORZA_TABLE_COMPACTING, 2.01f},
                                         ThresholdCase{ORZA_TABLE_COMPACTING, 2.1f},
                                         ThresholdCase{ORZA_TABLE_MULTIVALUE, 2.01f},
                                         ThresholdCase{ORZA_TABLE_MULTIVALUE, 2.1f},
                                         ThresholdCase{ORZA_TABLE_BASIC, 2.01f, 64},
                                         ThresholdCase{ORZA_TABLE_COMPACTING, 2.01f, 64},
                                         ThresholdCase{ORZA_TABLE_MULTIVALUE, 2.01f, 64}),
                         ThresholdCaseName);

}  // namespace
}  // namespace orza_reliability
