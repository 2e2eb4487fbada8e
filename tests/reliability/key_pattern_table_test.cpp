// Key sets that real data has (sequences, power-of-two strides, multiples of round numbers,
// clusters, aligned offsets, random keys) at slot counts of every shape (powers of two, large
// power-of-two factors, ordinary), through every class with two to five hash functions. The low
// bits of (x ^ key) + y follow the low bits of the key alone, so an even slot count lets keys that
// agree there share all their locations; the tables make their slot count odd, and every case
// here must then build within its attempts and answer exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "api_table.h"
#include "case_tally.h"
#include "class_table.h"
#include "key_batches.h"
#include "orza32.h"
#include "reference_checks.h"
#include "test_seed.h"

namespace orza_reliability {
namespace {

struct KeySet {
  std::string name;
  std::vector<unsigned> keys;  // distinct, never 0xFFFFFFFF
};

// Runs of consecutive keys from scattered starts, as ids handed out in blocks are.
std::vector<unsigned> ClusteredKeys(unsigned n, std::mt19937& random) {
  constexpr unsigned kRun = 100;
  std::unordered_set<unsigned> seen;
  std::vector<unsigned> keys;
  keys.reserve(n);
  while (keys.size() < n) {
    const unsigned start = static_cast<unsigned>(random()) & 0x7FFFFFFFu;
    for (unsigned i = 0; i < kRun && keys.size() < n; ++i) {
      if (seen.insert(start + i).second) keys.push_back(start + i);
    }
  }
  return keys;
}

std::vector<unsigned> Arithmetic(unsigned n, unsigned step, unsigned offset) {
  std::vector<unsigned> keys(n);
  for (unsigned i = 0; i < n; ++i) keys[i] = i * step + offset;  // wraps, stays distinct
  return keys;
}

std::vector<KeySet> AllKeySets(unsigned n, std::uint32_t seed) {
  std::vector<KeySet> sets;
  sets.push_back({"sequential", Arithmetic(n, 1, 0)});
  for (unsigned k = 1; k <= 16; ++k) {
    sets.push_back({"i << " + std::to_string(k), Arithmetic(n, 1u << k, 0)});
  }
  for (unsigned multiple : {10u, 100u, 1000u, 1000000u}) {
    sets.push_back({"multiples of " + std::to_string(multiple), Arithmetic(n, multiple, 0)});
  }
  sets.push_back({"i * 4096 + 7", Arithmetic(n, 4096, 7)});
  std::mt19937 random(seed);
  sets.push_back({"clustered", ClusteredKeys(n, random)});
  sets.push_back({"random", MakeBatch(KeyPattern::kRandom, n, 1, seed).keys});
  for (KeySet& set : sets) std::shuffle(set.keys.begin(), set.keys.end(), random);
  return sets;
}

// A slot count as the product of entry count and space usage gives it, before it is made odd.
struct SlotShape {
  const char* name;
  unsigned slots;
};

#if ORZA_RELIABILITY_SANITIZED
constexpr SlotShape kShapes[] = {
    {"PowerOfTwo", 1u << 13}, {"FiveTimesPowerOfTwo", 5u << 10}, {"Ordinary", 7514}};
#else
constexpr SlotShape kShapes[] = {
    {"PowerOfTwo", 1u << 15}, {"FiveTimesPowerOfTwo", 5u << 12}, {"Ordinary", 30026}};
#endif

float UsualSpaceUsage(unsigned functions) {
  switch (functions) {
    case 2:
      return 2.2f;
    case 5:
      return 1.1f;
    default:
      return 1.25f;
  }
}

// The entry count and the space usage nearest `usual` whose product gives exactly `slots`.
struct Sizing {
  unsigned entries;
  float space_usage;
};

unsigned ProductCeiling(unsigned entries, float space_usage) {
  return static_cast<unsigned>(
      std::ceil(static_cast<float>(static_cast<double>(space_usage) * entries)));
}

Sizing SizingFor(unsigned slots, float usual) {
  const auto entries = static_cast<unsigned>(slots / static_cast<double>(usual));
  float usage = static_cast<float>(static_cast<double>(slots) / entries);
  while (ProductCeiling(entries, usage) > slots) usage = std::nextafter(usage, 0.0f);
  while (ProductCeiling(entries, usage) < slots) usage = std::nextafter(usage, 10.0f);
  return {entries, usage};
}

struct TableCase {
  ORZAHashTableType kind;
  unsigned functions;
  SlotShape shape;
};

std::string CaseName(const testing::TestParamInfo<TableCase>& param_info) {
  std::ostringstream name;
  name << KindName(param_info.param.kind).substr(11) << "_N" << param_info.param.functions << "_"
       << param_info.param.shape.name << param_info.param.shape.slots;
  return name.str();
}

void PrintTo(const TableCase& c, std::ostream* out) {
  *out << KindName(c.kind) << ", N = " << c.functions << ", " << c.shape.slots << " slots";
}

class KeyPatternTable : public testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override { EXPECT_EQ(orzaDestroy(library_), ORZA_OK); }

  ORZALibraryHandle library_ = 0;
};

TEST_P(KeyPatternTable, EveryKeySetBuildsAndAnswers) {
  const TableCase& c = GetParam();
  if (!ClassAvailable(c.kind)) GTEST_SKIP() << KindName(c.kind) << " has no class in this tree";
  const Sizing sizing = SizingFor(c.shape.slots, UsualSpaceUsage(c.functions));
  ASSERT_EQ(ProductCeiling(sizing.entries, sizing.space_usage), c.shape.slots);
  const unsigned odd_slots = c.shape.slots % 2 == 0 ? c.shape.slots + 1 : c.shape.slots;
  const std::uint32_t seed = CaseSeed(NameNumber(CaseName({c, 0})));
  SCOPED_TRACE(SeedNote(seed));

  unsigned most_attempts = 0;
  for (const KeySet& set : AllKeySets(sizing.entries, seed)) {
    SCOPED_TRACE(set.name);
    Batch batch;
    batch.keys = set.keys;
    // A multivalue table sizes its cuckoo table from the distinct keys of the build: give each
    // key two values, so that the re-sizing is the one that lands on the shape.
    const unsigned copies = c.kind == ORZA_TABLE_MULTIVALUE ? 2 : 1;
    if (copies == 2) batch.keys.insert(batch.keys.end(), set.keys.begin(), set.keys.end());
    std::mt19937 random(seed);
    batch.values.resize(batch.keys.size());
    for (unsigned& value : batch.values) value = static_cast<unsigned>(random());

    ClassTable table(c.kind, library_);
    ASSERT_TRUE(table.Initialize(sizing.entries * copies, sizing.space_usage, c.functions));
    testing::internal::CaptureStdout();
    const ORZAResult built = table.Insert(batch);
    const std::string progress = testing::internal::GetCapturedStdout();
    EXPECT_EQ(table.slot_count(), odd_slots);
    ASSERT_EQ(built, ORZA_OK) << progress;
    most_attempts = std::max(most_attempts, table.build_attempts());
    const std::vector<unsigned> queries =
        QueriesFor(batch, AbsentKeys(set.keys, sizing.entries / 4, seed), seed);
    EXPECT_TRUE(AnswersMatch(c.kind, batch, queries, table.Lookup(queries)));
    CountCheckedBuild(c.kind);
  }
  std::printf("[reliability] %s, N = %u, %u -> %u slots, %u keys at %.4f: at most %u attempts\n",
              KindName(c.kind).c_str(), c.functions, c.shape.slots, odd_slots, sizing.entries,
              static_cast<double>(sizing.space_usage), most_attempts);
}

std::vector<TableCase> AllCases() {
  std::vector<TableCase> cases;
  for (ORZAHashTableType kind : {ORZA_TABLE_BASIC, ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE}) {
    for (unsigned functions = 2; functions <= 5; ++functions) {
      for (const SlotShape& shape : kShapes) cases.push_back({kind, functions, shape});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(PatternsSizesKinds, KeyPatternTable, testing::ValuesIn(AllCases()),
                         CaseName);

}  // namespace
}  // namespace orza_reliability
