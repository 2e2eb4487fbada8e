#include "differential_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace orza_reliability {

namespace {

testing::AssertionResult Holds(TableUnderTest& table, ORZAHashTableType kind, const Batch& batch,
                               const std::vector<unsigned>& absent, std::uint32_t seed) {
  const std::vector<unsigned> queries = QueriesFor(batch, absent, seed);
  return AnswersMatch(kind, batch, queries, table.Lookup(queries));
}

}  // namespace

unsigned SlotCount(unsigned entries, float space_usage) {
  const auto ceiling = static_cast<unsigned>(
      std::ceil(static_cast<float>(static_cast<double>(space_usage) * entries)));
  return ceiling != 0 && ceiling % 2 == 0 ? ceiling + 1 : ceiling;
}

Outcome ExpectedOutcome(ORZAHashTableType kind, const TableShape& shape, KeyPattern pattern,
                        const Batch& batch) {
  const auto size = static_cast<unsigned>(batch.keys.size());
  switch (pattern) {
    case KeyPattern::kAllEqual:
      if (kind != ORZA_TABLE_BASIC || size <= 2) return Outcome::kHolds;
      // More than N + 1 copies never fit, and up to N + 1 only when the key's locations happen
      // to be distinct.
      return size <= shape.functions + 1 ? Outcome::kHoldsOrFailsCleanly : Outcome::kFailsCleanly;
    default:
      return Outcome::kHolds;
  }
}

unsigned CheckBuildAndRebuild(TableUnderTest& table, ORZAHashTableType kind,
                              const TableShape& shape, const Batch& batch, KeyPattern pattern,
                              unsigned copies, std::uint32_t seed) {
  const Outcome outcome = ExpectedOutcome(kind, shape, pattern, batch);
  const auto size = static_cast<unsigned>(batch.keys.size());
  const ORZAResult inserted = table.Insert(batch);
  if (size == 0 && inserted == ORZA_ERROR_FAILED) {
    // A table sized for no entries may refuse even an empty batch; it must still hold nothing.
    EXPECT_TRUE(Holds(table, kind, batch, AbsentKeys(batch.keys, 16, seed), seed));
    return 1;
  }
  if (outcome == Outcome::kFailsCleanly ||
      (outcome == Outcome::kHoldsOrFailsCleanly && inserted != ORZA_OK)) {
    EXPECT_EQ(inserted, ORZA_ERROR_FAILED);
    // The table survives: a batch it can hold is built and answered in full.
    const Batch one_pair{{batch.keys[0]}, {batch.values[0]}};
    EXPECT_EQ(table.Insert(one_pair), ORZA_OK) << "after a failed build";
    EXPECT_TRUE(Holds(table, kind, one_pair, AbsentKeys(batch.keys, 16, seed), seed))
        << "after a failed build";
    return 1;
  }
  EXPECT_EQ(inserted, ORZA_OK);
  if (inserted != ORZA_OK) return 0;
  EXPECT_TRUE(Holds(table, kind, batch, AbsentKeys(batch.keys, std::max(size, 16u), seed), seed));

  // Rebuild from a second batch of the same shape: the first batch's keys must be gone.
  const Batch second = MakeBatch(pattern, size / 2, copies, seed + 1);
  if (second.keys.empty()) return 1;
  const ORZAResult reinserted = table.Insert(second);
  if (ExpectedOutcome(kind, shape, pattern, second) == Outcome::kHoldsOrFailsCleanly &&
      reinserted == ORZA_ERROR_FAILED) {
    return 1;
  }
  EXPECT_EQ(reinserted, ORZA_OK) << "rebuild";
  if (reinserted != ORZA_OK) return 1;
  std::vector<unsigned> gone = AbsentKeys(second.keys, 16, seed);
  const std::unordered_set<unsigned> kept(second.keys.begin(), second.keys.end());
  std::unordered_set<unsigned> dropped;
  for (unsigned key : batch.keys) {
    if (kept.count(key) == 0 && dropped.size() < 4096 && dropped.insert(key).second) {
      gone.push_back(key);
    }
  }
  EXPECT_TRUE(Holds(table, kind, second, gone, seed)) << "after a rebuild";
  return 2;
}

}  // namespace orza_reliability
