// The insertion and lookup kernels through their launchers, on hand-made slot arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/error_check.h"
#include "hash_table/cuckoo_device.cuh"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"
#include "orza_config.h"
#include "support/device_buffer.h"
#include "support/test_constants.h"
#if ORZA_BACKEND_HOST
#include "orza_host/testing.h"
#endif

namespace Kesto::CuckooHashing {
namespace {

using orza_test::DeviceBuffer;

// A slot array with its stash, counter and flag, and the constants of one attempt.
struct Table {
  // Members initialise in declaration order, so size must stay above slots, whose length is
  // computed from it.
  unsigned size;
  // Main slots fill indexes 0 to size - 1 and the stash follows from index size on, which is why
  // tests with 1000 slots read the stash at slots[1000 + offset].
  DeviceBuffer<unsigned long long> slots{size + STASH_SLOT_COUNT};
  DeviceBuffer<unsigned> stash_count{1};
  DeviceBuffer<unsigned> failure{1};
  orza_test::TestConstants constants;

  explicit Table(unsigned table_size, unsigned seed = 1) : size(table_size) {
    constants.draw(seed);
    LaunchClearTable(size + STASH_SLOT_COUNT, EMPTY_SLOT, slots.get());
    EXPECT_EQ(cudaMemset(stash_count.get(), 0, sizeof(unsigned)), cudaSuccess);
  }

  // The view is built with a stash count of 0; the kernel reports what it stashed through the
  // separate stash_count pointer, and lookup reads that back.
  void insert(unsigned N, const std::vector<unsigned>& keys, const std::vector<unsigned>& values,
              unsigned limit) {
    DeviceBuffer<unsigned> d_keys(keys), d_values(values);
    constants.with_view(N, slots.get(), size, 0, [&](auto view) {
      LaunchCuckooHash(static_cast<unsigned>(keys.size()), d_keys.get(), d_values.get(), view,
                       limit, stash_count.get(), failure.get(), nullptr);
    });
  }
  // The stash count is read from the device on each call, so a test can change it between two
  // lookups and see the effect.
  std::vector<unsigned> lookup(unsigned N, const std::vector<unsigned>& keys) {
    DeviceBuffer<unsigned> d_keys(keys), d_results(keys.size());
    const unsigned long long* table_slots = slots.get();
    constants.with_view(N, table_slots, size, stash_count.Read()[0], [&](auto view) {
      LaunchHashRetrieve(static_cast<unsigned>(keys.size()), d_keys.get(), view, d_results.get());
    });
    return d_results.Read();
  }
  unsigned failed() const { return failure.Read()[0]; }
};

TEST(CuckooInsert, MillionDistinctPairsAreAllFoundAndAbsentKeysMiss) {
  constexpr unsigned n = 1000000;
  std::mt19937 random(7);
  std::unordered_set<unsigned> seen;
  std::vector<unsigned> keys, values, absent;
  while (keys.size() < n) {
    const unsigned key = random();
    // The reserved key is rejected before it reaches the set, and a repeated key makes insert
    // return false and is redrawn, so keys and values stay parallel and each key has one right
    // answer.
    if (key != EMPTY_KEY && seen.insert(key).second) {
      keys.push_back(key);
      values.push_back(random());
    }
  }
  while (absent.size() < n) {
    const unsigned key = random();
    if (key != EMPTY_KEY && !seen.count(key)) absent.push_back(key);
  }
  const unsigned size = static_cast<unsigned>(n * 1.25);
  // Each seed gets a fresh table, since a failed attempt may leave pairs behind. Failures on seeds
  // 1 to 4 move on to the next one; a failure on seed 5 ends the test.
  for (unsigned seed = 1;; ++seed) {  // an attempt may fail; a real build redraws
    Table table(size, seed);
    table.insert(4, keys, values, iteration_limit(n, size));
    if (table.failed()) {
      ASSERT_LT(seed, 5u) << "no attempt succeeded";
      continue;
    }
    EXPECT_EQ(table.lookup(4, keys), values);
    EXPECT_EQ(table.lookup(4, absent), std::vector<unsigned>(n, 0xFFFFFFFFu));
    break;
  }
}

TEST(CuckooInsert, SinglePairLandsAtItsFirstLocation) {
  Table table(1000);
  table.insert(4, {77}, {5}, 1);
  const std::vector<unsigned long long> slots = table.slots.Read();
  // With the table empty there is nothing to evict, so a limit of 1 is enough and the pair must
  // sit where function 0 puts key 77.
  EXPECT_EQ(slots[hash_function<4>(table.constants.f4, 0, 77) % 1000], make_entry(77, 5));
  EXPECT_EQ(table.stash_count.Read()[0], 0u);
  EXPECT_EQ(table.failed(), 0u);
}

TEST(CuckooStash, LimitZeroSendsEveryPairToItsStashSlot) {
  Table table(1000);
  table.constants.stash = uint2{0, 0};  // stash slot = key % 101
  table.insert(3, {1, 2, 3}, {10, 20, 30}, 0);
  const std::vector<unsigned long long> slots = table.slots.Read();
  for (unsigned key = 1; key <= 3; ++key) EXPECT_EQ(slots[1000 + key], make_entry(key, key * 10));
  // The count stops at index 1000, before the stash: a limit of 0 must leave the whole main table
  // untouched.
  EXPECT_EQ(std::count(slots.begin(), slots.begin() + 1000, EMPTY_SLOT), 1000);
  EXPECT_EQ(table.stash_count.Read()[0], 3u);
  EXPECT_EQ(table.failed(), 0u);
  EXPECT_EQ(table.lookup(3, {1, 2, 3, 4}), (std::vector<unsigned>{10, 20, 30, 0xFFFFFFFFu}));
}

TEST(CuckooStash, ATakenStashSlotRaisesTheFailureFlag) {
  struct Case {
    const char* name;
    unsigned long long occupant;  // what the stash slot of key 5 holds before the insert
  };
  // 106 % 101 = 5, so key 106 occupies the stash slot that key 5 needs. The second occupant has
  // the key half of an empty slot but a nonzero value, and must still count as taken: emptiness is
  // judged on the whole 64-bit entry.
  const Case cases[] = {
      {"another key", make_entry(106, 1)},
      {"reserved key with a nonzero value", make_entry(EMPTY_KEY, 1)},
  };
  for (const Case& c : cases) {
    Table table(1000);
    table.constants.stash = uint2{0, 0};
    std::vector<unsigned long long> slots = table.slots.Read();
    slots[1000 + 5] = c.occupant;
    table.slots.Write(slots);
    table.insert(2, {5}, {50}, 0);
    EXPECT_EQ(table.failed(), 1u) << c.name;
    // Raising the flag is not enough; the entry already there must survive the collision.
    EXPECT_EQ(table.slots.Read()[1000 + 5], c.occupant) << c.name;
  }
}

TEST(CuckooStash, TwoPairsWithOneStashSlotFailAtLimitZero) {
  Table table(1000);
  table.constants.stash = uint2{0, 0};
  // 7 % 101 and 108 % 101 are both 7, so whichever pair comes second finds the slot taken.
  table.insert(4, {7, 7 + 101}, {1, 2}, 0);
  EXPECT_EQ(table.failed(), 1u);
}

TEST(CuckooLookup, StashIsReadOnlyWhenTheStashCountIsNonZero) {
  Table table(1000);
  table.constants.stash = uint2{0, 0};
  table.insert(4, {9}, {90}, 0);
  EXPECT_EQ(table.lookup(4, {9}), std::vector<unsigned>{90});
  // Only the counter is reset. The entry for key 9 is still in slot 1009, so the miss below shows
  // that the stash was skipped, not that the pair was gone.
  EXPECT_EQ(cudaMemset(table.stash_count.get(), 0, sizeof(unsigned)), cudaSuccess);
  EXPECT_EQ(table.lookup(4, {9}), std::vector<unsigned>{0xFFFFFFFFu});
}

// The key half of an empty slot is the reserved key; a query for it must still miss, in the
// main table and in the stash, or a multivalue lookup would hand out record 0.
TEST(CuckooLookup, TheReservedKeyMatchesNoEmptySlot) {
  for (unsigned N : {2u, 3u, 4u, 5u}) {
    Table table(1000, N);
    table.constants.stash = uint2{0, 0};
    table.insert(N, {9}, {90}, 0);  // the stash holds one entry, so it is read too
    // With zero stash constants the reserved key maps to offset 4294967295 % 101 = 67, an empty
    // stash slot, while key 9 sits at offset 9.
    EXPECT_EQ(table.lookup(N, {EMPTY_KEY, 9}), (std::vector<unsigned>{0xFFFFFFFFu, 90})) << N;
  }
}

TEST(CuckooLookup, EveryFunctionCountFindsWhatItInserted) {
  for (unsigned N : {2u, 3u, 4u, 5u}) {
    std::vector<unsigned> keys(1000), values(1000);
    // The multiplier is odd, so multiplication modulo 2^32 maps different i to different keys and
    // no key repeats.
    for (unsigned i = 0; i < 1000; ++i) keys[i] = i * 2654435761u, values[i] = i;
    // A quarter load leaves room even for two functions, which cope with far fewer keys than four
    // or five do; the test makes one attempt per count and has no retry.
    Table table(4000, N);
    table.insert(N, keys, values, iteration_limit(1000, 4000));
    ASSERT_EQ(table.failed(), 0u) << N;
    EXPECT_EQ(table.lookup(N, keys), values) << N;
  }
}

#if ORZA_BACKEND_HOST
struct LaunchLog {
  std::vector<std::string> names;
  // Static so that it can be passed as a plain function pointer; self carries the log to append
  // to.
  static void record(const char* name, void* self) {
    static_cast<LaunchLog*>(self)->names.emplace_back(name);
  }
};

TEST(CuckooLaunchers, FunctionCountsOutside2To5RunTheFiveFunctionKernels) {
  for (unsigned N : {0u, 1u, 6u, 100u}) {
    Table table(100);
    LaunchLog log;
    // Installed after the table is built, so the launch that clears the slots is not in the log
    // and exactly two names are expected.
    orza_host::set_launch_observer(&LaunchLog::record, &log);
    table.insert(N, {1, 2}, {3, 4}, 10);
    const std::vector<unsigned> found = table.lookup(N, {1, 2});
    // The observer holds a pointer to the local log and must be removed before the log goes out of
    // scope.
    orza_host::set_launch_observer(nullptr, nullptr);
    EXPECT_EQ(found, (std::vector<unsigned>{3, 4}));
    EXPECT_EQ(log.names, (std::vector<std::string>{"CuckooHash<5>", "hash_retrieve<5>"}));
  }
}

// A sticky fault ends the process with the step's message; a launch the device refused (too
// many resources) is reported to the caller as a DeviceFailure naming the same step.
TEST(CuckooLaunchersDeathTest, AFaultEndsTheProcessAndARefusalThrowsWithTheStepMessage) {
  Table table(100);
  // The vectors are spelled out because a bare number would select the constructor that takes an
  // element count.
  DeviceBuffer<unsigned> keys(std::vector<unsigned>{1}), values(std::vector<unsigned>{2});
  const auto insert = [&] {
    LaunchCuckooHash(
        1, keys.get(), values.get(),
        CuckooView<4, unsigned long long>{table.slots.get(), table.size, table.constants.f4,
                                          table.constants.stash, 0},
        10, table.stash_count.get(), table.failure.get(), nullptr);
  };
  // The statement runs in a child process, so neither the exit nor the fault injected there
  // reaches this one; the refusal below needs its own injection.
  EXPECT_EXIT(
      {
        orza_host::inject_fault(orza_host::kLaunch, 1, cudaErrorLaunchFailure);
        insert();
      },
      testing::ExitedWithCode(1),
      "^Cuda error: Error occurred during hash table build.\n in file '.*hash_table/"
      "launchers.cu' in line [0-9]+ : kernel launch failed.\n$");
  orza_host::inject_fault(orza_host::kLaunch, 1, cudaErrorLaunchOutOfResources);
  try {
    insert();
    ADD_FAILURE() << "the refused launch did not throw";
  } catch (const DeviceFailure& failure) {
    EXPECT_EQ(failure.error, cudaErrorLaunchOutOfResources);
    EXPECT_STREQ(failure.step, "Error occurred during hash table build.\n");
  }
  // Peeking does not clear the error, so success here means the launcher had already consumed it
  // before throwing.
  EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
}

TEST(CuckooLaunchers, ZeroItemsLaunchNothing) {
  LaunchLog log;
  orza_host::set_launch_observer(&LaunchLog::record, &log);
  Table table(10);
  // Building the table launched the clearing kernel with the observer active; that entry is
  // dropped so that only the empty insert and lookup are judged.
  log.names.clear();
  table.insert(4, {}, {}, 5);
  EXPECT_TRUE(table.lookup(4, {}).empty());
  orza_host::set_launch_observer(nullptr, nullptr);
  EXPECT_TRUE(log.names.empty());
  // launch_grid(0) has no blocks in x, so launching with it would be an invalid configuration; no
  // pending error confirms that the launch was skipped.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}
#endif

}  // namespace
}  // namespace Kesto::CuckooHashing
