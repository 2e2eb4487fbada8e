// Every kind through the public interface against a standard-library reference: sizes at block
// and stash edges, key patterns that stress the hash functions, duplicates, and both ends of
// the key range. Each build is checked in full, then rebuilt from a second batch, which must
// leave nothing of the first behind.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "api_table.h"
#include "case_tally.h"
#include "key_batches.h"
#include "large_sizes.h"
#include "orza32.h"
#include "test_seed.h"

namespace orza_reliability {
namespace {

// Four functions, as the interface always uses: a key has 4 locations and 1 stash slot.
constexpr unsigned kBasicPlacesPerKey = 4 + 1;

struct DifferentialCase {
  ORZAHashTableType kind;
  KeyPattern pattern;
  unsigned size;
  unsigned copies;
  float space_usage;
  Outcome outcome;
};

std::string CaseName(const DifferentialCase& c) {
  std::ostringstream name;
  name << KindName(c.kind).substr(11) << "_" << PatternName(c.pattern);
  if (c.pattern == KeyPattern::kRepeated) name << "x" << c.copies;
  name << "_" << c.size << "_Usage" << static_cast<int>(c.space_usage * 100 + 0.5f);
  return name.str();
}

// A stable number per case, so that its data do not change when cases are added.
std::uint32_t CaseNumber(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

std::vector<DifferentialCase> AllCases() {
  const unsigned sizes[] = {0, 1, 2, 63, 64, 65, 101, 102, 1023, 1024, 1025, 10000};
  const KeyPattern distinct_patterns[] = {KeyPattern::kRandom, KeyPattern::kSequential,
                                          KeyPattern::kStride8, KeyPattern::kStride16,
                                          KeyPattern::kExtremes};
  std::vector<DifferentialCase> cases;
  for (ORZAHashTableType kind : {ORZA_TABLE_BASIC, ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE}) {
    const bool basic = kind == ORZA_TABLE_BASIC;
    for (unsigned size : sizes) {
      for (KeyPattern pattern : distinct_patterns) {
        const bool strided = pattern == KeyPattern::kStride8 || pattern == KeyPattern::kStride16;
        cases.push_back({kind, pattern, size, 1, 1.25f,
                         strided ? StridedOutcome(size, 1.25f) : Outcome::kHolds});
      }
      cases.push_back({kind, KeyPattern::kRandom, size, 1, 1.1f, Outcome::kHolds});
      // A basic table keeps every copy of a key as its own entry: more copies than places can
      // never be built.
      const bool placeable = !basic || size <= kBasicPlacesPerKey;
      cases.push_back({kind, KeyPattern::kAllEqual, size, size, 1.25f,
                       placeable ? Outcome::kHolds : Outcome::kFailsCleanly});
      // In a basic table every copy takes one of its key's places, so keys with copies crowd
      // each other out far below the usual load: two copies each need room to spare.
      if (basic) {
        cases.push_back({kind, KeyPattern::kRepeated, size, 2, 1.5f, Outcome::kHolds});
      } else {
        for (unsigned r : {2u, 7u, 100u}) {
          cases.push_back({kind, KeyPattern::kRepeated, size, r, 1.25f, Outcome::kHolds});
        }
      }
    }
  }
  // The few large cases: one per kind.
  cases.push_back({ORZA_TABLE_BASIC, KeyPattern::kRandom, kMillion, 1, 1.25f, Outcome::kHolds});
  cases.push_back(
      {ORZA_TABLE_COMPACTING, KeyPattern::kRepeated, kMillion, 3, 1.25f, Outcome::kHolds});
  cases.push_back(
      {ORZA_TABLE_MULTIVALUE, KeyPattern::kRepeated, kMillion, 4, 1.25f, Outcome::kHolds});
  return cases;
}

class ApiDifferential : public testing::TestWithParam<DifferentialCase> {
 protected:
  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override { EXPECT_EQ(orzaDestroy(library_), ORZA_OK); }

  ORZALibraryHandle library_ = 0;
};

TEST_P(ApiDifferential, NothingIsLost) {
  const DifferentialCase& c = GetParam();
  ORZA_SKIP_UNLESS_OFFERED(library_, c.kind);
  const std::uint32_t seed = CaseSeed(CaseNumber(CaseName(c)));
  SCOPED_TRACE(SeedNote(seed));

  const Batch batch = MakeBatch(c.pattern, c.size, c.copies, seed);
  ApiTable table(library_, c.kind, c.size, c.space_usage);
  ASSERT_EQ(table.created(), ORZA_OK);
  for (unsigned checked =
           CheckBuildAndRebuild(table, c.kind, batch, c.pattern, c.copies, c.outcome, seed);
       checked > 0; --checked) {
    CountCheckedBuild(c.kind);
  }
}

void PrintTo(const DifferentialCase& c, std::ostream* out) {
  *out << CaseName(c);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ApiDifferential, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<DifferentialCase>& param_info) {
                           return CaseName(param_info.param);
                         });

}  // namespace
}  // namespace orza_reliability
