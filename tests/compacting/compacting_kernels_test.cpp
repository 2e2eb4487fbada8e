// The compacting kernels through their launchers, on hand-made key slots and slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/error_check.h"
#include "compacting/dense_index_check.h"
#include "hash_compacting/compacting_launchers.h"
#include "hash_table/cuckoo_device.cuh"
#include "hash_table/launch_geometry.h"
#include "orza_config.h"
#include "support/device_buffer.h"
#include "support/launch_log.h"
#include "support/test_constants.h"
#if ORZA_BACKEND_HOST
#include "orza_host/testing.h"
#endif

namespace Kesto::CuckooHashing {
namespace {

using orza_test::DeviceBuffer;

// Key slots with their stash, the build's counter and flag, the constants of one attempt, and
// the arrays of the later steps. The stash pair is (0, 0): a key's stash slot is key % 101.
struct Build {
  unsigned size;
  unsigned total = size + STASH_SLOT_COUNT;
  DeviceBuffer<unsigned> key_slots{total};
  DeviceBuffer<unsigned> stash_count{1};
  DeviceBuffer<unsigned> failure{1};
  // The moved-key list of the inserts and its counters (words wanted, incomplete).
  unsigned list_capacity;
  DeviceBuffer<unsigned> moved_list{list_capacity};
  DeviceBuffer<unsigned> moved_counters{2};
  DeviceBuffer<unsigned> flags{total};
  DeviceBuffer<unsigned> offsets{total};
  DeviceBuffer<unsigned long long> slots{total};
  orza_test::TestConstants constants;

  // The list holds a sixteenth of the slots, as the table's, unless given a capacity.
  explicit Build(unsigned table_size, unsigned seed = 1, unsigned moved_capacity = 0)
      : size(table_size), list_capacity((moved_capacity != 0 ? moved_capacity : total / 16) & ~1u) {
    constants.draw(seed);
    constants.stash = uint2{0, 0};
    LaunchClearKeySlots(total, EMPTY_KEY, key_slots.get());
    EXPECT_EQ(cudaMemset(stash_count.get(), 0, sizeof(unsigned)), cudaSuccess);
    EXPECT_EQ(cudaMemset(failure.get(), 0, sizeof(unsigned)), cudaSuccess);
    EXPECT_EQ(cudaMemset(moved_counters.get(), 0, 2 * sizeof(unsigned)), cudaSuccess);
  }

  std::vector<unsigned> locations(unsigned key) const {
    std::vector<unsigned> result(4);
    KeyLocations<4>(constants.f4, size, key, result.data());
    return result;
  }
  unsigned stash_slot(unsigned key) const { return size + key % STASH_SLOT_COUNT; }

  void insert(unsigned N, const std::vector<unsigned>& keys, unsigned limit) {
    DeviceBuffer<unsigned> d_keys(keys);
    constants.with_view(N, key_slots.get(), size, 0, [&](auto key_table) {
      LaunchCompactingBuild(static_cast<unsigned>(keys.size()), d_keys.get(), key_table, limit,
                            MovedKeys{moved_list.get(), list_capacity, moved_counters.get()},
                            stash_count.get(), failure.get());
    });
    // The launch may still read the keys, which go with this scope.
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  }
  // The keys the inserts moved, or nothing when the list is incomplete.
  std::optional<std::vector<unsigned>> moved() const {
    const std::vector<unsigned> counters = moved_counters.Read();
    if (counters[1] != 0) return std::nullopt;
    std::vector<unsigned> list = moved_list.Read();
    list.resize(counters[0]);
    return list;
  }
  void remove_duplicates(unsigned N) {
    constants.with_view(N, key_slots.get(), size, 0,
                        [&](auto key_table) { LaunchRemoveDuplicates(key_table, flags.get()); });
  }
  void remove_moved_copies(unsigned N, const std::vector<unsigned>& listed) {
    DeviceBuffer<unsigned> d_listed(listed);
    constants.with_view(N, key_slots.get(), size, 0, [&](auto key_table) {
      LaunchRemoveMovedCopies(key_table, static_cast<unsigned>(listed.size()), d_listed.get(),
                              flags.get());
    });
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  }
  // The inclusive sum is the primitives library's job; here it is formed on the host.
  std::vector<unsigned> compact(DeviceBuffer<unsigned>& unique_keys) {
    std::vector<unsigned> sums = flags.Read();
    std::partial_sum(sums.begin(), sums.end(), sums.begin());
    offsets.Write(sums);
    LaunchCompactDown(total, slots.get(), unique_keys.get(), key_slots.get(), offsets.get());
    return sums;
  }
  std::vector<unsigned> lookup(unsigned N, const std::vector<unsigned>& keys, unsigned stash_size) {
    DeviceBuffer<unsigned> d_keys(keys), d_results(keys.size());
    const unsigned long long* table_slots = slots.get();
    constants.with_view(N, table_slots, size, stash_size, [&](auto table) {
      LaunchCompactingRetrieve(static_cast<unsigned>(keys.size()), d_keys.get(), table,
                               d_results.get());
    });
    return d_results.Read();
  }
  long occurrences(unsigned key) const {
    const std::vector<unsigned> content = key_slots.Read();
    return std::count(content.begin(), content.end(), key);
  }
};

TEST(CompactingBuildKernel, CopiesOfOneKeyMergeIntoOneSlot) {
  Build build(1000);
  build.insert(4, std::vector<unsigned>(5000, 77), 2);
  EXPECT_EQ(build.occurrences(77), 1);
  EXPECT_EQ(build.key_slots.Read()[build.locations(77)[0]], 77u);
  EXPECT_EQ(build.stash_count.Read()[0], 0u);
  EXPECT_EQ(build.failure.Read()[0], 0u);
}

TEST(CompactingBuildKernel, DistinctKeysAreEachPlacedOnce) {
  for (unsigned N : {2u, 3u, 4u, 5u}) {
    const std::vector<unsigned> keys = orza_test::RepeatedKeys(2000, 2000, N);
    Build build(8000, N);
    build.insert(N, keys, iteration_limit(2000, 8000));
    ASSERT_EQ(build.failure.Read()[0], 0u) << N;
    std::vector<unsigned> stored = build.key_slots.Read();
    stored.erase(std::remove(stored.begin(), stored.end(), EMPTY_KEY), stored.end());
    std::sort(stored.begin(), stored.end());
    std::vector<unsigned> expected = keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected) << N;
  }
}

TEST(CompactingBuildKernel, LimitsBelowTwoSendEveryKeyToItsStashSlot) {
  for (unsigned limit : {0u, 1u}) {
    Build build(1000);
    build.insert(4, {3, 3, 7}, limit);
    const std::vector<unsigned> content = build.key_slots.Read();
    EXPECT_EQ(content[build.stash_slot(3)], 3u) << limit;
    EXPECT_EQ(content[build.stash_slot(7)], 7u) << limit;
    EXPECT_EQ(std::count(content.begin(), content.begin() + 1000, EMPTY_KEY), 1000) << limit;
    // A copy placed on its own copy in the stash counts as a placement of its own.
    EXPECT_EQ(build.stash_count.Read()[0], 3u) << limit;
    EXPECT_EQ(build.failure.Read()[0], 0u) << limit;
  }
}

TEST(CompactingBuildKernel, ReservedKeyIsDroppedOnlyWhenTheMainTableIsTried) {
  struct Case {
    unsigned limit;
    unsigned failure;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 0}, Case{20, 0}}) {
    Build build(1000);
    build.insert(4, {EMPTY_KEY}, c.limit);
    EXPECT_EQ(build.failure.Read()[0], c.failure) << c.limit;
    EXPECT_EQ(build.occurrences(EMPTY_KEY), 1101) << c.limit;
    EXPECT_EQ(build.stash_count.Read()[0], 0u) << c.limit;
    EXPECT_EQ(build.moved(), std::vector<unsigned>{}) << c.limit;
  }
}

TEST(CompactingBuildKernel, ReservedKeyCarriesTheKeyItDisplacesOn) {
  Build build(1000);
  const unsigned reserved_home = build.locations(EMPTY_KEY)[0];
  auto never_placed_there = [&](unsigned key) {
    const std::vector<unsigned> at = build.locations(key);
    return std::find(at.begin(), at.end(), reserved_home) == at.end();
  };
  unsigned key = 1;
  while (!never_placed_there(key)) ++key;
  std::vector<unsigned> content = build.key_slots.Read();
  content[reserved_home] = key;  // where the reserved key's first exchange meets it
  build.key_slots.Write(content);
  build.insert(4, {EMPTY_KEY}, 3);
  content = build.key_slots.Read();
  EXPECT_EQ(content[reserved_home], EMPTY_KEY);
  EXPECT_EQ(content[build.locations(key)[0]], key);
  EXPECT_EQ(build.failure.Read()[0], 0u);
  // A filled slot was emptied: copies of keys that were never moved are possible again.
  EXPECT_EQ(build.moved(), std::nullopt);
}

// Every main slot is filled: a key with an eviction limit of 3 evicts twice, then its last
// evicted key takes a stash slot. Each eviction lists two keys.
TEST(CompactingBuildKernel, EvictionsAreListedUntilTheListIsFull) {
  for (unsigned capacity : {2u, 4u}) {
    Build build(1000, 1, capacity);
    std::vector<unsigned> content(build.total, EMPTY_KEY);
    const unsigned filler = 1u << 30;
    for (unsigned p = 0; p < build.size; ++p) content[p] = filler + p;
    build.key_slots.Write(content);
    build.insert(4, {7}, 3);
    ASSERT_EQ(build.failure.Read()[0], 0u) << capacity;
    EXPECT_EQ(build.stash_count.Read()[0], 1u) << capacity;
    const std::optional<std::vector<unsigned>> moved = build.moved();
    if (capacity == 2) {
      EXPECT_EQ(moved, std::nullopt);
      continue;
    }
    ASSERT_TRUE(moved.has_value());
    ASSERT_EQ(moved->size(), 4u);
    EXPECT_EQ((*moved)[0], 7u);
    EXPECT_EQ((*moved)[1], (*moved)[2]);  // the first evicted key evicted the second
    EXPECT_EQ(content[build.locations(7)[0]], (*moved)[1]);
    EXPECT_EQ(build.key_slots.Read()[build.stash_slot((*moved)[3])], (*moved)[3]);
  }
}

TEST(CompactingBuildKernel, ATakenStashSlotFailsTheAttempt) {
  Build build(1000);
  std::vector<unsigned> content = build.key_slots.Read();
  content[build.stash_slot(5)] = 5 + STASH_SLOT_COUNT;
  build.key_slots.Write(content);
  build.insert(4, {5}, 0);
  EXPECT_EQ(build.failure.Read()[0], 1u);
  EXPECT_EQ(build.stash_count.Read()[0], 0u);
}

TEST(CompactingBuildKernel, NothingIsInsertedOnceTheAttemptHasFailed) {
  Build build(1000);
  const unsigned one = 1;
  ASSERT_EQ(cudaMemcpy(build.failure.get(), &one, sizeof one, cudaMemcpyHostToDevice), cudaSuccess);
  build.insert(4, {1, 2, 3}, 10);
  EXPECT_EQ(build.occurrences(EMPTY_KEY), 1101);
}

#if ORZA_BACKEND_HOST
// The host build reads a key's locations in order before it exchanges: the first empty one
// takes the key and nothing moves; only a key whose every location is taken evicts, from its
// first. (The GPU build exchanges at the first location at once.)
TEST(CompactingBuildKernel, OnTheHostAKeyTakesItsFirstEmptyLocation) {
  for (unsigned taken = 1; taken <= 4; ++taken) {
    Build build(1000);
    unsigned key = 1;
    auto distinct_locations = [&](unsigned k) {
      std::vector<unsigned> at = build.locations(k);
      std::sort(at.begin(), at.end());
      return std::adjacent_find(at.begin(), at.end()) == at.end();
    };
    while (!distinct_locations(key)) ++key;
    const std::vector<unsigned> at = build.locations(key);
    std::vector<unsigned> content = build.key_slots.Read();
    const unsigned filler = 1u << 30;  // other keys, one per taken location
    for (unsigned j = 0; j < taken; ++j) content[at[j]] = filler + j;
    build.key_slots.Write(content);
    build.insert(4, {key}, 20);
    content = build.key_slots.Read();
    ASSERT_EQ(build.failure.Read()[0], 0u) << taken;
    EXPECT_EQ(build.occurrences(key), 1) << taken;
    EXPECT_EQ(content[at[taken < 4 ? taken : 0]], key) << taken;
    for (unsigned j = 0; j < taken; ++j) EXPECT_EQ(build.occurrences(filler + j), 1) << taken;
    for (unsigned j = 1; j < taken; ++j) EXPECT_EQ(content[at[j]], filler + j) << taken;
    if (taken < 4) {
      EXPECT_EQ(content[at[0]], filler) << taken;
      EXPECT_EQ(build.moved(), std::vector<unsigned>{}) << taken;
    } else {
      EXPECT_EQ(build.moved(), (std::vector<unsigned>{key, filler}));
    }
  }
}
#endif

TEST(RemoveDuplicatesKernel, TheCopyFirstOnTheProbePathSurvives) {
  constexpr unsigned kKey = 123456;
  Build build(1000, 3);
  const std::vector<unsigned> at = build.locations(kKey);
  ASSERT_EQ(std::set<unsigned>(at.begin(), at.end()).size(), 4u) << "locations must differ";
  const unsigned stash = build.stash_slot(kKey);
  struct Case {
    std::vector<unsigned> copies;
    unsigned survivor;
  };
  const Case cases[] = {
      {{at[0], at[1], at[2], at[3], stash}, at[0]},
      {{at[3], at[1], stash}, at[1]},
      {{at[2], stash}, at[2]},
      {{at[3]}, at[3]},
      {{stash}, stash},
  };
  // Over every slot, and from the key's side: the key listed once, and twice.
  const std::vector<std::vector<unsigned>> lists = {{}, {kKey}, {kKey, kKey}};
  for (const Case& c : cases) {
    for (const std::vector<unsigned>& listed : lists) {
      std::vector<unsigned> content(build.total, EMPTY_KEY);
      for (unsigned slot : c.copies) content[slot] = kKey;
      build.key_slots.Write(content);
      if (listed.empty()) {
        build.remove_duplicates(4);
      } else {
        build.remove_moved_copies(4, listed);
      }
      std::vector<unsigned> expected_slots(build.total, EMPTY_KEY), expected_flags(build.total, 0);
      expected_slots[c.survivor] = kKey;
      expected_flags[c.survivor] = 1;
      EXPECT_EQ(build.key_slots.Read(), expected_slots) << c.survivor << " " << listed.size();
      EXPECT_EQ(build.flags.Read(), expected_flags) << c.survivor << " " << listed.size();
    }
  }
}

TEST(RemoveMovedCopiesKernel, KeysNotListedAreLeftAsTheyAre) {
  Build build(1000, 3);
  const std::vector<unsigned> at = build.locations(5);
  std::vector<unsigned> content(build.total, EMPTY_KEY);
  content[at[1]] = content[at[3]] = 5;
  content[build.locations(6)[0]] = 6;
  build.key_slots.Write(content);
  build.remove_moved_copies(4, {6});
  EXPECT_EQ(build.key_slots.Read(), content);
  EXPECT_EQ(build.flags.Read()[at[3]], 1u);
}

TEST(RemoveDuplicatesKernel, ABuildWithRepeatsKeepsEachKeyOnce) {
  for (unsigned N : {2u, 3u, 4u, 5u}) {
    const std::vector<unsigned> keys = orza_test::RepeatedKeys(20000, 3000, N);
    Build build(8000, N);
    build.insert(N, keys, iteration_limit(20000, build.size));
    ASSERT_EQ(build.failure.Read()[0], 0u) << N;
    build.remove_duplicates(N);
    const std::vector<unsigned> content = build.key_slots.Read();
    const std::vector<unsigned> flags = build.flags.Read();
    std::vector<unsigned> kept;
    for (unsigned p = 0; p < build.total; ++p) {
      EXPECT_EQ(flags[p], content[p] == EMPTY_KEY ? 0u : 1u) << p;
      if (content[p] != EMPTY_KEY) kept.push_back(content[p]);
    }
    std::sort(kept.begin(), kept.end());
    std::vector<unsigned> distinct = keys;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(kept, distinct) << N;
  }
}

// Every key that a build leaves in two slots is on its moved-key list, and removing the copies
// of the listed keys leaves the slots and flags that the removal over every slot leaves. Loads
// up to 0.9 with many repeats, so that evictions meet copies in flight.
TEST(RemoveMovedCopiesKernel, ListsEveryKeyLeftWithCopiesAndRemovesThemAsTheFullPass) {
  unsigned complete_lists = 0;
  for (unsigned N : {2u, 3u, 4u, 5u}) {
    for (unsigned distinct : {2000u, 6000u, 9000u}) {
      SCOPED_TRACE(testing::Message() << N << " functions, " << distinct << " keys");
      const std::vector<unsigned> keys = orza_test::RepeatedKeys(100000, distinct, N + distinct);
      Build build(10000, N + distinct, 16 * 10000);
      build.insert(N, keys, iteration_limit(distinct, build.size));
      if (build.failure.Read()[0] != 0) continue;  // a lost key: this attempt would be redrawn
      const std::vector<unsigned> built = build.key_slots.Read();
      const std::optional<std::vector<unsigned>> moved = build.moved();
      if (!moved) continue;
      ++complete_lists;
      const std::set<unsigned> listed(moved->begin(), moved->end());
      std::vector<unsigned> stored = built;
      stored.erase(std::remove(stored.begin(), stored.end(), EMPTY_KEY), stored.end());
      std::sort(stored.begin(), stored.end());
      for (auto copy = std::adjacent_find(stored.begin(), stored.end()); copy != stored.end();
           copy = std::adjacent_find(copy + 1, stored.end())) {
        EXPECT_EQ(listed.count(*copy), 1u) << *copy;
      }
      build.remove_duplicates(N);
      const std::vector<unsigned> full_slots = build.key_slots.Read();
      const std::vector<unsigned> full_flags = build.flags.Read();
      build.key_slots.Write(built);
      build.remove_moved_copies(N, *moved);
      EXPECT_EQ(build.key_slots.Read(), full_slots);
      EXPECT_EQ(build.flags.Read(), full_flags);
    }
  }
  // The list is complete unless an input key of 0xFFFFFFFF evicts or it fills up.
  EXPECT_GT(complete_lists, 0u);
}

TEST(CompactDownKernel, SlotsGetRankMinusOneAndTheKeysComeOutInIndexOrder) {
  Build build(4);
  std::vector<unsigned> content(build.total, EMPTY_KEY), flags(build.total, 0);
  content[1] = 10, content[3] = 30, content[4 + 7] = 20;
  flags[1] = flags[3] = flags[4 + 7] = 1;
  build.key_slots.Write(content);
  build.flags.Write(flags);
  DeviceBuffer<unsigned> unique_keys(3);
  build.compact(unique_keys);
  const std::vector<unsigned long long> slots = build.slots.Read();
  EXPECT_EQ(slots[0], make_entry(EMPTY_KEY, 0xFFFFFFFFu));  // no key below it
  EXPECT_EQ(slots[1], make_entry(10, 0));
  EXPECT_EQ(slots[2], make_entry(EMPTY_KEY, 0));
  EXPECT_EQ(slots[3], make_entry(30, 1));
  EXPECT_EQ(slots[10], make_entry(EMPTY_KEY, 1));
  EXPECT_EQ(slots[11], make_entry(20, 2));
  EXPECT_EQ(slots[build.total - 1], make_entry(EMPTY_KEY, 2));
  EXPECT_EQ(unique_keys.Read(), (std::vector<unsigned>{10, 30, 20}));
}

TEST(CompactingRetrieveKernel, AnEmptySlotDoesNotEndTheProbe) {
  Build build(1000, 3);
  const std::vector<unsigned> at = build.locations(55);
  std::vector<unsigned long long> slots(build.total, make_entry(EMPTY_KEY, 9));
  slots[at[2]] = make_entry(55, 4);
  slots[build.stash_slot(66)] = make_entry(66, 7);
  build.slots.Write(slots);
  const unsigned absent = 0xFFFFFFFFu;
  EXPECT_EQ(build.lookup(4, {55, 66, 77}, 1), (std::vector<unsigned>{4, 7, absent}));
  // Without stash entries the stash is not read.
  EXPECT_EQ(build.lookup(4, {55, 66}, 0), (std::vector<unsigned>{4, absent}));
  // The reserved key matches no empty slot.
  EXPECT_EQ(build.lookup(4, {EMPTY_KEY}, 1), std::vector<unsigned>{absent});
}

TEST(CompactingPipeline, IndicesFollowSlotOrderWithStashKeysLast) {
  Build build(1000);
  const std::vector<unsigned> main_keys = orza_test::RepeatedKeys(600, 200, 11);
  // Three keys in three different stash slots, none of them among the main keys.
  std::vector<unsigned> stash_keys;
  for (unsigned key = 5000; stash_keys.size() < 3; key += 1 + STASH_SLOT_COUNT / 3) {
    if (std::find(main_keys.begin(), main_keys.end(), key) == main_keys.end()) {
      stash_keys.push_back(key);
    }
  }
  build.insert(4, main_keys, iteration_limit(600, 1000));
  build.insert(4, stash_keys, 0);
  ASSERT_EQ(build.failure.Read()[0], 0u);
  build.remove_duplicates(4);
  DeviceBuffer<unsigned> unique_keys(203);
  const std::vector<unsigned> sums = build.compact(unique_keys);
  ASSERT_EQ(sums.back(), 203u);

  std::vector<unsigned> all = main_keys;
  all.insert(all.end(), stash_keys.begin(), stash_keys.end());
  const std::vector<unsigned> indices = build.lookup(4, all, 3);
  EXPECT_TRUE(orza_test::NumbersDistinctKeysDensely(all, indices, 203));
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_GE(indices[main_keys.size() + i], 200u) << stash_keys[i];
  }
  // Every key's index is its rank among the occupied slots, and the list follows that order.
  const std::vector<unsigned long long> slots = build.slots.Read();
  std::vector<unsigned> in_slot_order;
  for (unsigned long long slot : slots) {
    if (get_key(slot) == EMPTY_KEY) continue;
    EXPECT_EQ(get_value(slot), in_slot_order.size());
    in_slot_order.push_back(get_key(slot));
  }
  EXPECT_EQ(unique_keys.Read(), in_slot_order);
}

#if ORZA_BACKEND_HOST
TEST(CompactingLaunchers, ZeroItemsLaunchNothingAndOtherCountsUseFiveFunctions) {
  Build build(100);
  orza_test::LaunchLog log;
  build.insert(4, {}, 5);
  EXPECT_TRUE(build.lookup(4, {}, 0).empty());
  LaunchCompactDown(0, build.slots.get(), nullptr, build.key_slots.get(), build.offsets.get());
  LaunchClearKeySlots(0, 0, build.key_slots.get());
  EXPECT_TRUE(log.names().empty());
  build.insert(7, {1}, 5);
  build.remove_duplicates(1);
  build.lookup(0, {1}, 0);
  EXPECT_EQ(log.names(),
            (std::vector<std::string>{"hash_build_compacting<5>", "hash_remove_duplicates<5>",
                                      "hash_retrieve_compacting<5>"}));
}

// A sticky fault ends the process with the launcher's message; a launch the device refused
// (too many resources) is reported to the caller as a DeviceFailure naming the same step.
TEST(CompactingLaunchersDeathTest, AFaultEndsTheProcessAndARefusalThrowsWithTheLaunchersMessage) {
  Build build(100);
  struct Case {
    const char* message;
    void (*launch)(Build&);
  };
  const Case cases[] = {
      {"Error occurred during hash table clear.\n",
       [](Build& b) { LaunchClearKeySlots(b.total, EMPTY_KEY, b.key_slots.get()); }},
      {"Failed to build.\n", [](Build& b) { b.insert(4, {1}, 5); }},
      {"!!! Failed to remove duplicates. \n", [](Build& b) { b.remove_duplicates(4); }},
      {"Compact down failed.\n",
       [](Build& b) {
         LaunchCompactDown(b.total, b.slots.get(), nullptr, b.key_slots.get(), b.offsets.get());
       }},
      {"Retrieval failed.\n", [](Build& b) { b.lookup(4, {1}, 0); }},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          orza_host::inject_fault(orza_host::kLaunch, 1, cudaErrorLaunchFailure);
          c.launch(build);
        },
        testing::ExitedWithCode(1),
        std::string("^Cuda error: ") + c.message +
            " in file '.*launchers.cu' in line [0-9]+ : kernel launch failed.\n$")
        << c.message;
    orza_host::inject_fault(orza_host::kLaunch, 1, cudaErrorLaunchOutOfResources);
    try {
      c.launch(build);
      ADD_FAILURE() << c.message << " did not throw";
    } catch (const DeviceFailure& failure) {
      EXPECT_EQ(failure.error, cudaErrorLaunchOutOfResources) << c.message;
      EXPECT_STREQ(failure.step, c.message);
      EXPECT_FALSE(failure.allocation) << c.message;
    }
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << c.message << ": the error was left pending";
  }
}
#endif

}  // namespace
}  // namespace Kesto::CuckooHashing
