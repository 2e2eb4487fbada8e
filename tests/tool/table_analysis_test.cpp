// The probe-path analysis and the insertion replay on hand-made tiny tables whose locations
// are easy to follow: with x = 0 and y = j, key k has location j at (k + j) mod 10 and its
// stash slot at k mod 101.
#include "table_analysis.h"

#include <gtest/gtest.h>

#include <vector>

#include "hash_table/slots.cuh"
#include "insertion_replay.h"

namespace orza_tool {
namespace {

namespace KC = Kesto::CuckooHashing;

constexpr unsigned kSlots = 10;

TableImage TinyTable(unsigned functions, ProbeRule rule) {
  TableImage table;
  table.slot_count = kSlots;
  table.function_count = functions;
  for (unsigned j = 0; j < functions; ++j) table.functions[j] = uint2{0, j};
  table.stash_pair = uint2{0, 0};
  table.slots.assign(kSlots + KC::STASH_SLOT_COUNT, KC::EMPTY_SLOT);
  table.rule = rule;
  return table;
}

void Put(TableImage& table, unsigned slot, unsigned key) {
  table.slots[slot] = KC::make_entry(key, key * 3);
}

void PutInStash(TableImage& table, unsigned key) {
  Put(table, kSlots + key % KC::STASH_SLOT_COUNT, key);
  ++table.stash_size;
}

// Keys 10, 20, 30, 40 share locations 0..3 and sit at positions 0, 1, 2, 3 of their paths;
// 50 has the same four locations, all taken, and lives in the stash; 17 sits at its location 0.
TableImage ChainTable(ProbeRule rule) {
  TableImage table = TinyTable(4, rule);
  Put(table, 0, 10);
  Put(table, 1, 20);
  Put(table, 2, 30);
  Put(table, 3, 40);
  Put(table, 7, 17);
  PutInStash(table, 50);
  return table;
}

TEST(TableAnalysis, LookupReplayCountsTheSlotsTheKernelReads) {
  const TableImage table = ChainTable(ProbeRule::kStopAtEmpty);
  struct Case {
    unsigned key;
    unsigned reads;
    int position;
  };
  const Case cases[] = {
      {10, 1, 0},
      {20, 2, 1},
      {30, 3, 2},
      {40, 4, 3},
      {50, 5, 4},
      {17, 1, 0},
      // Absent: all four locations hold other keys, then the stash; an empty location 0 ends
      // the main-table probe after one read, and the stash is still read.
      {60, 5, -1},
      {5, 2, -1},
  };
  for (const Case& c : cases) {
    const Probe probe = ReplayLookup(table, c.key);
    EXPECT_EQ(probe.reads, c.reads) << "key " << c.key;
    EXPECT_EQ(probe.position, c.position) << "key " << c.key;
  }
}

TEST(TableAnalysis, FiguresOfAKnownTable) {
  const TableImage table = ChainTable(ProbeRule::kStopAtEmpty);
  const std::vector<unsigned> absent = {60, 5};
  const ProbeFigures figures = AnalyseTable(table, absent);
  EXPECT_EQ(figures.keys_at, (std::vector<unsigned long long>{2, 1, 1, 1, 1}));
  EXPECT_EQ(figures.stored_keys, 6u);
  EXPECT_EQ(figures.unreachable_keys, 0u);
  EXPECT_EQ(figures.absent_found, 0u);
  EXPECT_DOUBLE_EQ(figures.reads_found, (1 + 2 + 3 + 4 + 5 + 1) / 6.0);
  EXPECT_DOUBLE_EQ(figures.reads_absent, (5 + 2) / 2.0);
}

TEST(TableAnalysis, AnEmptyStashIsNeverRead) {
  TableImage table = TinyTable(2, ProbeRule::kStopAtEmpty);
  Put(table, 4, 4);
  // A key in a stash slot while the stash count is 0 is out of every lookup's reach.
  Put(table, kSlots + 9, 9);
  const std::vector<unsigned> absent = {14, 3};  // 14: 4 taken, 5 empty; 3: empty at once
  const ProbeFigures figures = AnalyseTable(table, absent);
  EXPECT_EQ(figures.keys_at, (std::vector<unsigned long long>{1, 0, 0}));
  EXPECT_EQ(figures.unreachable_keys, 1u);
  EXPECT_DOUBLE_EQ(figures.reads_found, 1.0);
  EXPECT_DOUBLE_EQ(figures.reads_absent, (2 + 1) / 2.0);
}

// With location 1 of keys 30, 40 and 50 emptied (as duplicate removal may leave it), a lookup
// that stops at empty slots loses 30 and 40 (50 is still found through the stash read); the
// compacting lookup reads on and finds them all.
TEST(TableAnalysis, ProbeRuleDecidesWhetherAnEmptySlotEndsTheSearch) {
  for (const ProbeRule rule : {ProbeRule::kStopAtEmpty, ProbeRule::kReadPastEmpty}) {
    TableImage table = ChainTable(rule);
    table.slots[1] = KC::EMPTY_SLOT;
    const std::vector<unsigned> absent = {5};  // locations 5, 6, 7 (key 17), 8
    const ProbeFigures figures = AnalyseTable(table, absent);
    if (rule == ProbeRule::kStopAtEmpty) {
      EXPECT_EQ(figures.unreachable_keys, 2u);
      EXPECT_EQ(figures.keys_at, (std::vector<unsigned long long>{2, 0, 0, 0, 1}));
      EXPECT_DOUBLE_EQ(figures.reads_absent, 2.0);
    } else {
      EXPECT_EQ(figures.unreachable_keys, 0u);
      EXPECT_EQ(figures.keys_at, (std::vector<unsigned long long>{2, 0, 1, 1, 1}));
      // 10: 1, 30: 3, 40: 4, 50: 4 + stash, 17: 1.
      EXPECT_DOUBLE_EQ(figures.reads_found, (1 + 3 + 4 + 5 + 1) / 5.0);
      EXPECT_DOUBLE_EQ(figures.reads_absent, 5.0);
    }
  }
}

TEST(TableAnalysis, KeyInASlotOffItsPathIsUnreachable) {
  TableImage table = TinyTable(3, ProbeRule::kStopAtEmpty);
  Put(table, 5, 99);  // 99's locations are 9, 0 and 1
  const ProbeFigures figures = AnalyseTable(table, {});
  EXPECT_EQ(figures.stored_keys, 1u);
  EXPECT_EQ(figures.unreachable_keys, 1u);
  EXPECT_TRUE(std::isnan(figures.reads_absent));
}

// Keys 0, 10, 20 and 1030 all have locations 0 and 1; 20 and 1030 share stash slot 20.
TEST(InsertionReplay, CountsExchangesAndFollowsTheChainRule) {
  const TableImage table = TinyTable(2, ProbeRule::kStopAtEmpty);
  const std::vector<unsigned> keys = {0, 10, 20, 1030};
  const InsertionReplay replay = ReplayInsertion(table, keys, 6);
  // 0: one exchange into an empty slot. 10: evicts 0, which moves on to location 1. 20 and 1030
  // each spend the limit of six in the full pair of slots; 20 is left in hand and takes its
  // stash slot, and then 1030 finds that slot taken.
  EXPECT_EQ(replay.exchanges, 1u + 2u + 6u + 6u);
  EXPECT_EQ(replay.stashed, 1u);
  EXPECT_EQ(replay.left_over, 1u);
  EXPECT_DOUBLE_EQ(replay.ExchangesPerKey(keys.size()), 15.0 / 4);
}

TEST(InsertionReplay, NoExchangeAllowedSendsEveryKeyToTheStash) {
  const TableImage table = TinyTable(4, ProbeRule::kStopAtEmpty);
  const std::vector<unsigned> keys = {1, 2, 102};  // 1 and 102 share stash slot 1
  const InsertionReplay replay = ReplayInsertion(table, keys, 0);
  EXPECT_EQ(replay.exchanges, 0u);
  EXPECT_EQ(replay.stashed, 2u);
  EXPECT_EQ(replay.left_over, 1u);
}

}  // namespace
}  // namespace orza_tool
