// Every kind through the public interface against a standard-library reference: sizes at block
// and stash edges, key patterns that stress the hash functions, duplicates, and both ends of
// the key range. Each build is checked in full, then rebuilt from a second batch, which must
// leave nothing of the first behind. Every case runs for 32-bit keys and for 64-bit ones.
#include <gtest/gtest.h>

#include <memory>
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

// The interface always uses four hash functions.
constexpr unsigned kFunctions = 4;

struct DifferentialCase {
  ORZAHashTableType kind;
  KeyPattern pattern;
  unsigned copies;
  float space_usage;
  std::vector<unsigned> sizes;
  unsigned key_bits = 32;
};

std::string CaseName(const DifferentialCase& c) {
  std::ostringstream name;
  name << KindName(c.kind).substr(11) << "_" << PatternName(c.pattern);
  if (c.pattern == KeyPattern::kRepeated) name << "x" << c.copies;
  name << "_Usage" << static_cast<int>(c.space_usage * 100 + 0.5f);
  if (c.sizes.size() == 1) name << "_" << c.sizes[0];
  name << KeyWidthSuffix(c.key_bits);
  return name.str();
}

void PrintTo(const DifferentialCase& c, std::ostream* out) {
  *out << CaseName(c);
}

std::vector<DifferentialCase> AllCases() {
  const std::vector<unsigned> sizes = {0, 1, 2, 63, 64, 65, 101, 102, 1023, 1024, 1025, 10000};
  std::vector<DifferentialCase> cases;
  for (ORZAHashTableType kind : {ORZA_TABLE_BASIC, ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE}) {
    for (KeyPattern pattern :
         {KeyPattern::kRandom, KeyPattern::kSequential, KeyPattern::kStride8, KeyPattern::kStride16,
          KeyPattern::kExtremes, KeyPattern::kAllEqual}) {
      cases.push_back({kind, pattern, 1, 1.25f, sizes});
    }
    cases.push_back({kind, KeyPattern::kRandom, 1, 1.1f, sizes});
    if (kind == ORZA_TABLE_BASIC) {
      // Every copy takes one of its key's places, so keys with copies crowd each other out far
      // below the usual load: two copies each need room to spare.
      cases.push_back({kind, KeyPattern::kRepeated, 2, 1.5f, sizes});
    } else {
      for (unsigned copies : {2u, 7u, 100u}) {
        cases.push_back({kind, KeyPattern::kRepeated, copies, 1.25f, sizes});
      }
    }
  }
  // The few large cases: one per kind.
  cases.push_back({ORZA_TABLE_BASIC, KeyPattern::kRandom, 1, 1.25f, {kMillion}});
  cases.push_back({ORZA_TABLE_COMPACTING, KeyPattern::kRepeated, 3, 1.25f, {kMillion}});
  cases.push_back({ORZA_TABLE_MULTIVALUE, KeyPattern::kRepeated, 4, 1.25f, {kMillion}});
  // The same cases for 64-bit keys, the large ones at a quarter of the size.
  const std::size_t narrow_cases = cases.size();
  for (std::size_t i = 0; i < narrow_cases; ++i) {
    DifferentialCase wide = cases[i];
    wide.key_bits = 64;
    if (wide.sizes == std::vector<unsigned>{kMillion}) wide.sizes = {kMillion / 4};
    cases.push_back(wide);
  }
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
  for (unsigned size : c.sizes) {
    DifferentialCase narrow = c;
    narrow.key_bits = 32;
    const std::uint32_t seed = CaseSeed(NameNumber(CaseName(narrow)) + size);
    SCOPED_TRACE(testing::Message() << size << " keys, " << SeedNote(seed));
    const Batch batch = MakeBatch(c.pattern, size, c.copies, seed);
    auto table = std::make_unique<ApiTable>(library_, c.kind, size, c.space_usage, c.key_bits);
    if (size == 0 && table->created() == ORZA_ERROR_FAILED) {
      // A kind may refuse a table sized for nothing; the empty batch then goes to one of one.
      table = std::make_unique<ApiTable>(library_, c.kind, 1, c.space_usage, c.key_bits);
    }
    ASSERT_EQ(table->created(), ORZA_OK);
    for (unsigned checked =
             CheckBuildAndRebuild(*table, c.kind, {kFunctions, table->entry_count(), c.space_usage},
                                  batch, c.pattern, c.copies, seed);
         checked > 0; --checked) {
      CountCheckedBuild(c.kind);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ApiDifferential, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<DifferentialCase>& param_info) {
                           return CaseName(param_info.param);
                         });

}  // namespace
}  // namespace orza_reliability
