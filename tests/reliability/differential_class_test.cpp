// Every kind through its class with two to five hash functions, at space usages safely above
// each count's minimum, against the standard-library references. One test per kind, function
// count, space usage and key pattern; each runs every size from empty to ten thousand keys.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "api_table.h"
#include "case_tally.h"
#include "class_table.h"
#include "key_batches.h"
#include "large_sizes.h"
#include "orza32.h"
#include "test_seed.h"

namespace orza_reliability {
namespace {

struct ClassCase {
  ORZAHashTableType kind;
  unsigned functions;
  float space_usage;
  KeyPattern pattern;
  unsigned copies;
  std::vector<unsigned> sizes;
  unsigned key_bits = 32;
};

std::string CaseName(const ClassCase& c) {
  std::ostringstream name;
  name << KindName(c.kind).substr(11) << "_N" << c.functions << "_Usage"
       << static_cast<int>(c.space_usage * 100 + 0.5f) << "_" << PatternName(c.pattern);
  if (c.pattern == KeyPattern::kRepeated) name << "x" << c.copies;
  if (c.sizes.size() == 1) name << "_" << c.sizes[0];
  name << KeyWidthSuffix(c.key_bits);
  return name.str();
}

void PrintTo(const ClassCase& c, std::ostream* out) {
  *out << CaseName(c);
}

std::vector<ClassCase> AllCases() {
  const std::vector<unsigned> sizes = {0, 1, 2, 63, 64, 65, 101, 102, 1023, 1024, 1025, 10000};
  struct Config {
    unsigned functions;
    float space_usage;
  };
  const Config configs[] = {{2, 2.2f}, {3, 1.2f}, {4, 1.1f}, {4, 1.25f}, {5, 1.1f}, {5, 1.25f}};
  std::vector<ClassCase> cases;
  for (ORZAHashTableType kind : {ORZA_TABLE_BASIC, ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE}) {
    for (const Config& config : configs) {
      for (KeyPattern pattern : {KeyPattern::kRandom, KeyPattern::kSequential, KeyPattern::kStride8,
                                 KeyPattern::kStride16, KeyPattern::kExtremes}) {
        cases.push_back({kind, config.functions, config.space_usage, pattern, 1, sizes});
      }
      // A basic table holds every copy of a key as an entry of its own among the key's N places:
      // one key up to N + 1 times, and keys with copies only well below the usual load.
      const std::vector<unsigned> equal_sizes = kind == ORZA_TABLE_BASIC
                                                    ? std::vector<unsigned>{1,
                                                                            2,
                                                                            config.functions,
                                                                            config.functions + 1,
                                                                            config.functions + 2,
                                                                            64}
                                                    : sizes;
      cases.push_back(
          {kind, config.functions, config.space_usage, KeyPattern::kAllEqual, 1, equal_sizes});
      if (kind != ORZA_TABLE_BASIC) {
        for (unsigned copies : {2u, 7u}) {
          cases.push_back(
              {kind, config.functions, config.space_usage, KeyPattern::kRepeated, copies, sizes});
        }
      }
    }
  }
  // The few large cases: the lowest and highest function counts.
  cases.push_back({ORZA_TABLE_BASIC, 2, 2.2f, KeyPattern::kRandom, 1, {kMillion}});
  cases.push_back({ORZA_TABLE_BASIC, 5, 1.1f, KeyPattern::kRandom, 1, {kMillion}});
  // The same cases for tables of 64-bit keys, the large ones at a quarter of the size.
  const std::size_t narrow_cases = cases.size();
  for (std::size_t i = 0; i < narrow_cases; ++i) {
    ClassCase wide = cases[i];
    wide.key_bits = 64;
    if (wide.sizes == std::vector<unsigned>{kMillion}) wide.sizes = {kMillion / 4};
    cases.push_back(wide);
  }
  return cases;
}

class ClassDifferential : public testing::TestWithParam<ClassCase> {
 protected:
  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override { EXPECT_EQ(orzaDestroy(library_), ORZA_OK); }

  ORZALibraryHandle library_ = 0;
};

TEST_P(ClassDifferential, NothingIsLost) {
  const ClassCase& c = GetParam();
  if (!ClassAvailable(c.kind)) {
    GTEST_SKIP() << "the class of " << KindName(c.kind)
                 << " is not in this tree yet; its cases run once it lands";
  }
  for (unsigned size : c.sizes) {
    ClassCase narrow = c;
    narrow.key_bits = 32;
    const std::uint32_t seed = CaseSeed(NameNumber(CaseName(narrow)) + size);
    SCOPED_TRACE(testing::Message() << size << " keys, " << SeedNote(seed));
    const Batch batch = MakeBatch(c.pattern, size, c.copies, seed);
    ClassTable table(c.kind, library_, c.key_bits);
    unsigned entries = size;
    bool initialized = table.Initialize(entries, c.space_usage, c.functions);
    if (!initialized && size == 0) {
      // A kind may refuse a table sized for nothing; the empty batch then goes to one of one.
      entries = 1;
      initialized = table.Initialize(entries, c.space_usage, c.functions);
    }
    ASSERT_TRUE(initialized);
    for (unsigned checked =
             CheckBuildAndRebuild(table, c.kind, {c.functions, entries, c.space_usage}, batch,
                                  c.pattern, c.copies, seed);
         checked > 0; --checked) {
      CountCheckedBuild(c.kind);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ClassDifferential, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<ClassCase>& param_info) {
                           return CaseName(param_info.param);
                         });

}  // namespace
}  // namespace orza_reliability
