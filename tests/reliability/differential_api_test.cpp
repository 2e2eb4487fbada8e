// Every kind through the public interface against a standard-library reference: sizes at block
// and stash edges, key patterns that stress the hash functions, duplicates, and both ends of
// the key range. Each build is checked in full, then rebuilt from a second batch, which must
// leave nothing of the first behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <unordered_set>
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

enum class Outcome {
  kHolds,                // the insert succeeds and every answer matches the reference
  kFailsCleanly,         // the insert fails, and the handle stays usable
  kHoldsOrFailsCleanly,  // either of the above
};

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

// The slot count Initialize gives (the product is rounded to single precision first).
unsigned SlotCount(unsigned entries, float space_usage) {
  return static_cast<unsigned>(
      std::ceil(static_cast<float>(static_cast<double>(space_usage) * entries)));
}

// Keys i << 8 and i << 16 share their low bits, and the hash family ((x ^ key) + y) mod p keeps
// those bits of the sum the same for all of them; with a slot count divisible by 4 they then
// reach only a fraction of the slots, and a build may fail all its attempts. Either way it must
// end cleanly.
Outcome StridedOutcome(unsigned entries, float space_usage) {
  return SlotCount(entries, space_usage) % 4 == 0 ? Outcome::kHoldsOrFailsCleanly : Outcome::kHolds;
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
  const ORZAResult inserted = table.Insert(batch);

  if (c.size == 0 && inserted == ORZA_ERROR_FAILED) {
    // A table sized for no entries may refuse even an empty batch; it must still hold nothing.
    EXPECT_TRUE(table.HoldsExactly(batch, AbsentKeys(batch.keys, 16, seed), seed));
    CountCheckedBuild(c.kind);
    return;
  }
  if (c.outcome == Outcome::kFailsCleanly ||
      (c.outcome == Outcome::kHoldsOrFailsCleanly && inserted != ORZA_OK)) {
    EXPECT_EQ(inserted, ORZA_ERROR_FAILED);
    // The handle survives: a batch it can hold is built and answered in full.
    const Batch one_copy{{batch.keys[0]}, {batch.values[0]}};
    ASSERT_EQ(table.Insert(one_copy), ORZA_OK);
    EXPECT_TRUE(table.HoldsExactly(one_copy, AbsentKeys(batch.keys, 16, seed), seed));
    CountCheckedBuild(c.kind);
    return;
  }
  ASSERT_EQ(inserted, ORZA_OK);
  const std::vector<unsigned> absent = AbsentKeys(batch.keys, std::max(c.size, 16u), seed);
  EXPECT_TRUE(table.HoldsExactly(batch, absent, seed));
  CountCheckedBuild(c.kind);

  // Rebuild from a second batch of the same shape: the first batch's keys must be gone.
  const Batch second = MakeBatch(c.pattern, c.size / 2, c.copies, seed + 1);
  if (c.size / 2 == 0) return;
  const ORZAResult reinserted = table.Insert(second);
  if (c.outcome == Outcome::kHoldsOrFailsCleanly && reinserted == ORZA_ERROR_FAILED) return;
  ASSERT_EQ(reinserted, ORZA_OK);
  std::vector<unsigned> gone = AbsentKeys(second.keys, 16, seed);
  const std::unordered_set<unsigned> kept(second.keys.begin(), second.keys.end());
  std::unordered_set<unsigned> dropped;
  for (unsigned key : batch.keys) {
    if (kept.count(key) == 0 && dropped.size() < 4096 && dropped.insert(key).second) {
      gone.push_back(key);
    }
  }
  EXPECT_TRUE(table.HoldsExactly(second, gone, seed)) << "after a rebuild";
  CountCheckedBuild(c.kind);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ApiDifferential, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<DifferentialCase>& param_info) {
                           return CaseName(param_info.param);
                         });

}  // namespace
}  // namespace orza_reliability
