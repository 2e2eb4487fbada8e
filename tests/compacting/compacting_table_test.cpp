// The compacting table of either key width end to end: builds, dense indices, messages,
// resources, and the public interface for kind 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "compacting/dense_index_check.h"
#include "hash_compacting/compacting_hash_table.h"
#include "hash_table/launch_geometry.h"
#include "hash_table/slots.cuh"
#include "orza_config.h"
#include "orza_hash.h"
#include "support/device_buffer.h"
#include "support/key_family.h"
#include "support/launch_log.h"
#if ORZA_BACKEND_HOST
#include "orza_host/testing.h"
#endif

namespace Kesto::CuckooHashing {
namespace {

using orza_test::DeviceBuffer;
using orza_test::KernelName;
using orza_test::KeyOfWidth;
using orza_test::KeysOfWidth;
using orza_test::NumbersDistinctKeysDensely;
using orza_test::RepeatedKeys;

// Result of a lookup that misses. Dense indices run from 0 to the number of distinct keys minus
// one, so no index these tests can produce is mistaken for it.
constexpr unsigned kNotFound = 0xFFFFFFFFu;

// The tests are written with 32-bit keys; a table of 64-bit keys gets the keys that stand for
// them (KeyOfWidth), and its slots and key list are read in its own layout.
template <class Key>
class CompactingTable : public testing::Test {
 protected:
  using Table = CompactingTableOf<Key>;
  using Slot = SlotOf<Key>;

  // A fatal failure here makes gtest skip the test body, so no test runs with a library that was
  // not created.
  void SetUp() override { ASSERT_EQ(orzaCreate(&library), ORZA_OK); }
  // Runs after the test body has returned, so tables held by the body's local variables are
  // already destroyed while their library still exists.
  void TearDown() override { orzaDestroy(library); }

  // Sizes the table by distinct keys, not by the length of the batch to come. The function returns
  // a value, so the check on Initialize cannot be a fatal one: a refused table is still returned
  // to the test.
  std::unique_ptr<Table> Make(unsigned entries, unsigned N = 4, float space_usage = 1.25f) {
    auto table = std::make_unique<Table>();
    // A build makes its plan through this handle. Tests that set it to 0 afterwards use that to
    // make the build fail.
    table->library_handle = library;
    EXPECT_TRUE(table->Initialize(entries, space_usage, N));
    return table;
  }
  // Passes no values, because the value stored with a key is the index the build gives it. An
  // empty vector becomes a build of zero keys.
  static bool Build(Table& table, const std::vector<unsigned>& keys) {
    DeviceBuffer<Key> d_keys(KeysOfWidth<Key>(keys));
    return table.Build(static_cast<unsigned>(keys.size()), d_keys.get(), nullptr);
  }
  // Results come back in the order of the queries and are 32-bit for either key width, since they
  // are indices and not keys.
  static std::vector<unsigned> Lookup(Table& table, const std::vector<unsigned>& queries) {
    DeviceBuffer<Key> d_queries(KeysOfWidth<Key>(queries));
    DeviceBuffer<unsigned> d_results(queries.size());
    table.Retrieve(static_cast<unsigned>(queries.size()), d_queries.get(), d_results.get());
    return d_results.Read();
  }
  // Standard output of a build.
  static std::string BuildOutput(Table& table, const std::vector<unsigned>& keys, bool* built) {
    // gtest allows one stdout capture at a time, so a test that captures by itself has to end its
    // capture before calling this.
    testing::internal::CaptureStdout();
    *built = Build(table, keys);
    return testing::internal::GetCapturedStdout();
  }

  ORZALibraryHandle library = 0;
};
// Runs each test below once per key type, as TypeParam. The fixture is then a dependent base
// class, which is why the tests reach its members through this->.
TYPED_TEST_SUITE(CompactingTable, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

TYPED_TEST(CompactingTable, DistinctKeysGetAPermutationAndTheKeyListInIndexOrder) {
  // As many distinct keys as keys, so there are no copies and the indices have to be a permutation
  // of 0 to 9999.
  const std::vector<unsigned> keys = RepeatedKeys(10000, 10000, 1);
  auto table = this->Make(10000);
  ASSERT_TRUE(this->Build(*table, keys));
  EXPECT_EQ(table->distinct_key_count, 10000u);
  const std::vector<unsigned> indices = this->Lookup(*table, keys);
  // Fatal on purpose: the loop below uses the indices as subscripts, and a miss of 0xFFFFFFFF
  // would read far outside the list.
  ASSERT_TRUE(NumbersDistinctKeysDensely(keys, indices, 10000));
  DeviceBuffer<TypeParam> listed(10000);
  // The list belongs to the table and lies in device memory, so it is copied into a buffer that
  // the host can read back.
  ASSERT_EQ(cudaMemcpy(listed.get(), table->distinct_keys, 10000 * sizeof(TypeParam),
                       cudaMemcpyDeviceToDevice),
            cudaSuccess);
  const std::vector<TypeParam> list = listed.Read();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The key list is the inverse of the lookup: if key k has index 12, entry 12 of the list is k.
    EXPECT_EQ(list[indices[i]], KeyOfWidth<TypeParam>(keys[i]));
  }
}

TYPED_TEST(CompactingTable, OneKeyManyTimesIsIndexZero) {
  auto table = this->Make(5000);
  ASSERT_TRUE(this->Build(*table, std::vector<unsigned>(5000, 31337)));
  EXPECT_EQ(table->distinct_key_count, 1u);
  EXPECT_EQ(this->Lookup(*table, {31337, 31337}), (std::vector<unsigned>{0, 0}));
}

TYPED_TEST(CompactingTable, RepeatedKeysGetOneIndexEachAndAbsentKeysMiss) {
  struct Case {
    unsigned count, distinct, N;
    float space_usage;
  };
  // The counts 63, 64 and 65 lie around a power of two. The space factor falls as functions are
  // added, from 2.5 with two to 1.1 with five, where 10000 keys ask for about 11000 slots, a load
  // near 0.9.
  const Case cases[] = {
      {200000, 50000, 4, 1.25f}, {63, 63, 4, 1.03f},      {64, 2, 4, 1.25f},
      {65, 64, 4, 1.5f},         {30000, 10000, 2, 2.5f}, {30000, 10000, 3, 1.2f},
      {30000, 10000, 5, 1.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.count << " keys, " << c.distinct << " distinct, N = " << c.N);
    const std::vector<unsigned> keys = RepeatedKeys(c.count, c.distinct, c.count + c.N);
    // The table is sized by distinct keys: copies merge and take no slot of their own.
    auto table = this->Make(c.distinct, c.N, c.space_usage);
    ASSERT_TRUE(this->Build(*table, keys));
    EXPECT_EQ(table->distinct_key_count, c.distinct);
    EXPECT_TRUE(NumbersDistinctKeysDensely(keys, this->Lookup(*table, keys), c.distinct));
    // Handed to the generator as keys to avoid. A query that happened to be in the table would get
    // an index and break the check for misses.
    const std::unordered_set<unsigned> present(keys.begin(), keys.end());
    const std::vector<unsigned> absent = RepeatedKeys(1000, 1000, 99, present);
    EXPECT_EQ(this->Lookup(*table, absent), std::vector<unsigned>(absent.size(), kNotFound));
  }
}

TYPED_TEST(CompactingTable, IndicesAreRanksInSlotOrder) {
  const std::vector<unsigned> keys = RepeatedKeys(40000, 20000, 5);
  auto table = this->Make(20000, 4, 1.1f);  // dense, so that some keys may live in the stash
  ASSERT_TRUE(this->Build(*table, keys));
  // The stash slots follow the main slots in the same array, so one scan in address order covers
  // both, and a position at or past slot_count is in the stash.
  const unsigned total = table->slot_count + STASH_SLOT_COUNT;
  using Format = SlotFormat<TypeParam>;
  DeviceBuffer<SlotOf<TypeParam>> slots(total);
  ASSERT_EQ(cudaMemcpy(slots.get(), table->slots, total * sizeof(SlotOf<TypeParam>),
                       cudaMemcpyDeviceToDevice),
            cudaSuccess);
  unsigned rank = 0, in_stash = 0;
  const std::vector<SlotOf<TypeParam>> content = slots.Read();
  for (unsigned p = 0; p < total; ++p) {
    // Empty slots carry a value too, but they do not advance the rank. With keys in slots 3 and 5
    // alone, slot 3 must hold 0 and slot 5 must hold 1.
    if (Format::key(content[p]) == Format::kEmptyKey) continue;
    EXPECT_EQ(Format::value(content[p]), rank++) << p;
    if (p >= table->slot_count) ++in_stash;
  }
  EXPECT_EQ(rank, 20000u);
  // Not an equality: stash_size counts placements, and a copy that lands on its own copy in the
  // stash is counted again. Inserting 3, 3, 7 straight into the stash gives a count of 3 for two
  // occupied slots.
  EXPECT_LE(in_stash, table->stash_size);
}

TYPED_TEST(CompactingTable, ReservedKeyIsDroppedAndNotCountedWhenTheLimitAllowsEvictions) {
  std::vector<unsigned> keys = RepeatedKeys(3000, 1000, 8);
  keys.insert(keys.begin() + 100, 3, EMPTY_KEY);
  auto table = this->Make(1000);
  // Precondition of the test. With a limit of 0 or 1 the reserved key would skip the main table,
  // go to its stash slot and fail the attempt instead of being dropped.
  ASSERT_GE(iteration_limit(static_cast<unsigned>(keys.size()), table->slot_count), 2u);
  ASSERT_TRUE(this->Build(*table, keys));
  EXPECT_EQ(table->distinct_key_count, 1000u);
  // The reserved key has no index, so it must be left out here: its miss would fail the density
  // check for the other 1000 keys.
  std::vector<unsigned> stored = keys;
  stored.erase(std::remove(stored.begin(), stored.end(), EMPTY_KEY), stored.end());
  EXPECT_TRUE(NumbersDistinctKeysDensely(stored, this->Lookup(*table, stored), 1000));
  EXPECT_EQ(this->Lookup(*table, {EMPTY_KEY}), std::vector<unsigned>{kNotFound});
}

TYPED_TEST(CompactingTable, ReservedKeyAloneFailsEveryAttemptBecauseItGoesStraightToTheStash) {
  auto table = this->Make(100);
  ASSERT_EQ(iteration_limit(1, table->slot_count), 0u);
  // Starts as the opposite of the expected result, so the check below also shows that the build's
  // answer was written.
  bool built = true;
  EXPECT_EQ(this->BuildOutput(*table, {EMPTY_KEY}, &built), "!!! Completely failed to build.\n");
  EXPECT_FALSE(built);
}

TYPED_TEST(CompactingTable, AKeyInTheStashIsReportedAndFound) {
  auto table = this->Make(100);
  bool built = false;
  EXPECT_EQ(this->BuildOutput(*table, {4242}, &built),
            "!!! Stash count: 1\n");  // limit 0 for 1 key
  ASSERT_TRUE(built);
  EXPECT_EQ(table->stash_size, 1u);
  // The key's slot lies behind all the main slots, yet its index is 0, because the index is a rank
  // among occupied slots and not a position.
  EXPECT_EQ(this->Lookup(*table, {4242, 4243}), (std::vector<unsigned>{0, kNotFound}));
}

TYPED_TEST(CompactingTable, ZeroKeysBuildAnEmptyTable) {
  auto table = this->Make(100);
  ASSERT_TRUE(this->Build(*table, RepeatedKeys(100, 100, 3)));
  ASSERT_TRUE(this->Build(*table, {}));
  EXPECT_EQ(table->distinct_key_count, 0u);
  EXPECT_EQ(table->distinct_keys, nullptr);
  // The same arguments as for the first build, hence the same keys. A hit here would be an entry
  // left over from before the empty build.
  const std::vector<unsigned> queries = RepeatedKeys(100, 100, 3);
  EXPECT_EQ(this->Lookup(*table, queries), std::vector<unsigned>(100, kNotFound));
}

TYPED_TEST(CompactingTable, ATableWithoutSlotsRefusesToBuildAndMissesEveryLookup) {
  // Two ways to have no slots: a table that was never initialized, and one whose Initialize
  // refused six functions. Both get a valid library handle, so the handle cannot be the reason the
  // build fails.
  typename TestFixture::Table constructed;
  constructed.library_handle = this->library;
  auto refused = std::make_unique<typename TestFixture::Table>();
  refused->library_handle = this->library;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(refused->Initialize(100, 1.25f, 6));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused->slot_count, 0u);
  EXPECT_NE(refused->key_slots, nullptr);  // the stash's 101 scratch words
  for (typename TestFixture::Table* table : {&constructed, refused.get()}) {
    bool built = true;
    EXPECT_EQ(this->BuildOutput(*table, {1, 2, 3}, &built),
              "!!! Cannot build a table that holds no slots; initialize it with entries first.\n");
    EXPECT_FALSE(built);
    EXPECT_EQ(this->Lookup(*table, {1, 2}), (std::vector<unsigned>{kNotFound, kNotFound}));
  }
}

// The 64-bit slots are written first by a build's compaction; before it lookups read none of
// them. Here the memory they are given held entries for the queried key (on the host runtime,
// a freed block of their size is given out again), and no lookup may find it.
TYPED_TEST(CompactingTable, NoLookupFindsWhatTheSlotsHeldBeforeTheFirstBuild) {
  const unsigned key = 77;
  std::size_t slot_bytes = 0;
  {
    // Made just to learn the size of the slot array. It is destroyed at the end of this block,
    // which returns its memory before the stale entries are written.
    auto sized = this->Make(20000);
    slot_bytes = (std::size_t{sized->slot_count} + STASH_SLOT_COUNT) * sizeof(SlotOf<TypeParam>);
  }
  {
    DeviceBuffer<SlotOf<TypeParam>> stale(slot_bytes / sizeof(SlotOf<TypeParam>));
    // Fills the whole block with entries for the queried key, so a lookup that read any of its
    // slots would return 7 instead of a miss. The block is freed before the real table is made.
    stale.Write(std::vector<SlotOf<TypeParam>>(
        stale.size(), SlotFormat<TypeParam>::make(KeyOfWidth<TypeParam>(key), 7)));
  }
  auto table = this->Make(20000);
  EXPECT_EQ(this->Lookup(*table, {key, 8}), (std::vector<unsigned>{kNotFound, kNotFound}));
  table->library_handle = 0;  // the build's plan is refused: the build fails
  bool built = true;
  this->BuildOutput(*table, {key, 5}, &built);
  EXPECT_FALSE(built);
  // A failed build must leave the table as unreadable as before: the slots may still hold the
  // stale entries.
  EXPECT_EQ(this->Lookup(*table, {key, 8}), (std::vector<unsigned>{kNotFound, kNotFound}));
  table->library_handle = this->library;
  ASSERT_TRUE(this->Build(*table, {key, 5}));
  const std::vector<unsigned> found = this->Lookup(*table, {key, 5, 8});
  // Which of the two keys gets index 0 depends on the drawn constants, so the test asks just that
  // both are found. Key 8 was never inserted.
  EXPECT_NE(found[0], kNotFound);
  EXPECT_NE(found[1], kNotFound);
  EXPECT_EQ(found[2], kNotFound);
}

TYPED_TEST(CompactingTable, AFailedPlanFailsTheBuildAndALaterBuildSucceeds) {
  auto table = this->Make(100);
  const std::vector<unsigned> keys = RepeatedKeys(200, 100, 4);
  SeedRandom(1);              // constants that need neither a second attempt nor the stash
  table->library_handle = 0;  // no instance: the primitives library refuses to plan
  bool built = true;
  EXPECT_EQ(this->BuildOutput(*table, keys, &built), "!!! !!! Failed to create plan.\n");
  EXPECT_FALSE(built);
  EXPECT_EQ(table->sum_plan, 0u);
  // A failed build leaves no plan and a count of 0, and the same table can be built again once its
  // handle is restored.
  EXPECT_EQ(table->distinct_key_count, 0u);
  table->library_handle = this->library;
  ASSERT_TRUE(this->Build(*table, keys));
  EXPECT_TRUE(NumbersDistinctKeysDensely(keys, this->Lookup(*table, keys), 100));
}

TYPED_TEST(CompactingTable, BuildDrawsOnlyTheFunctionConstants) {
  auto table = this->Make(1000);
  const uint2 stash_before = table->stash_pair;
  // Seeded after Make, so that numbers drawn while the table is set up cannot shift the sequence
  // replayed below.
  SeedRandom(2024);
  ASSERT_TRUE(this->Build(*table, RepeatedKeys(1000, 500, 6)));  // one attempt at this load
  // Has to be taken before the generator is seeded again. It is the number that follows whatever
  // the build drew.
  const unsigned next_after_build = NextRandom();
  SeedRandom(2024);
  Functions<4> expected{};
  DrawHashConstants(4, expected.pairs);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(table->functions4.pairs[i].x, expected.pairs[i].x) << i;
    EXPECT_EQ(table->functions4.pairs[i].y, expected.pairs[i].y) << i;
  }
  // After the replay has drawn constants for four functions, both sequences must stand at the same
  // place. One extra draw in the build, for a new stash pair or a second attempt, would make these
  // differ.
  EXPECT_EQ(next_after_build, NextRandom());
  EXPECT_EQ(table->stash_pair.x, stash_before.x);
  EXPECT_EQ(table->stash_pair.y, stash_before.y);
}

TYPED_TEST(CompactingTable, ReleaseOnAConstructedOrReleasedTableLeavesEverythingEmpty) {
  typename TestFixture::Table constructed;
  auto built = this->Make(100);
  ASSERT_TRUE(this->Build(*built, RepeatedKeys(100, 50, 2)));
  // Makes sure there is a plan to give back; otherwise the check for a zero plan after the release
  // would prove nothing.
  ASSERT_NE(built->sum_plan, 0u);
  built->Release();
  for (typename TestFixture::Table* table : {&constructed, built.get()}) {
    // For the built table this is the second release in a row, for the constructed one the first
    // without any allocation. Both must end in the same empty state.
    table->Release();
    EXPECT_EQ(table->slot_count, 0u);
    EXPECT_EQ(table->slots, nullptr);
    EXPECT_EQ(table->failure_flag, nullptr);
    EXPECT_EQ(table->distinct_keys, nullptr);
    EXPECT_EQ(table->key_slots, nullptr);
    EXPECT_EQ(table->unique_flags, nullptr);
    EXPECT_EQ(table->unique_offsets, nullptr);
    EXPECT_EQ(table->sum_plan, 0u);
    EXPECT_EQ(table->distinct_key_count, 0u);
  }
}

template <class Key>
class CompactingInterface : public testing::Test {};
TYPED_TEST_SUITE(CompactingInterface, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

TYPED_TEST(CompactingInterface, InsertAndRetrieveThroughThePublicFunctions) {
  using Family = orza_test::KeyFamily<TypeParam>;
  ORZALibraryHandle library = 0;
  ASSERT_EQ(orzaCreate(&library), ORZA_OK);
  const std::vector<unsigned> keys = RepeatedKeys(100000, 25000, 12);
  // The capacity is the 25000 distinct keys, although 100000 keys are inserted: copies merge.
  const ORZAHashTableConfig config{ORZA_TABLE_COMPACTING, 25000, 1.25f};
  ORZATableHandle handle = 0;
  ASSERT_EQ(Family::Create(library, &handle, &config), ORZA_OK);
  DeviceBuffer<TypeParam> d_keys(KeysOfWidth<TypeParam>(keys));
  DeviceBuffer<unsigned> results(keys.size());
  ASSERT_EQ(Family::Insert(handle, d_keys.get(), nullptr, static_cast<unsigned>(keys.size())),
            ORZA_OK);
  ASSERT_EQ(
      Family::Retrieve(handle, d_keys.get(), results.get(), static_cast<unsigned>(keys.size())),
      ORZA_OK);
  EXPECT_TRUE(NumbersDistinctKeysDensely(keys, results.Read(), 25000));

  const std::unordered_set<unsigned> present(keys.begin(), keys.end());
  const std::vector<unsigned> absent = RepeatedKeys(500, 500, 13, present);
  DeviceBuffer<TypeParam> d_absent(KeysOfWidth<TypeParam>(absent));
  DeviceBuffer<unsigned> misses(absent.size());
  ASSERT_EQ(Family::Retrieve(handle, d_absent.get(), misses.get(), 500), ORZA_OK);
  EXPECT_EQ(misses.Read(), std::vector<unsigned>(500, ORZA_HASH_KEY_NOT_FOUND));
  // The table goes before the library it was created in.
  EXPECT_EQ(orzaDestroyHashTable(library, handle), ORZA_OK);
  EXPECT_EQ(orzaDestroy(library), ORZA_OK);
}

#if ORZA_BACKEND_HOST
TYPED_TEST(CompactingTable, AttemptMessagesFollowTheAttempts) {
  struct Case {
    unsigned attempts_to_fail;
    std::vector<unsigned> keys;
    const char* output;
    int build_launches;
  };
  // A failure count of 4 spoils launches one to four, so the fifth succeeds. The single key 77 has
  // a limit of 0 and lands in the stash on both attempts, which prints the stash message twice.
  // With 100 failures the build gives up after nine launches.
  const Case cases[] = {
      {0, RepeatedKeys(300, 100, 1), "", 1},
      {1, RepeatedKeys(300, 100, 1), "Needed 2 attempts\n", 2},
      {1, {77}, "!!! Stash count: 1\n!!! Stash count: 1\nNeeded 2 attempts\n", 2},
      {4, RepeatedKeys(300, 100, 1), "Needed 5 attempts\n", 5},
      {100, RepeatedKeys(300, 100, 1), "!!! Completely failed to build.\n", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // Fixed constants, so that no attempt of these batches needs the stash.
    SeedRandom(1);
    auto table = this->Make(100, 4, 2.0f);
    std::string output;
    bool built = false;
    {
      // After the build kernel's launch, raises the failure flag as a lost key would.
      orza_test::LaunchLog log([&](const std::string& kernel, int earlier_launches) {
        // The count of earlier launches starts at 0, so comparing with less-than fails exactly the
        // first attempts_to_fail launches.
        if (kernel == KernelName<TypeParam>("hash_build_compacting", 4) &&
            static_cast<unsigned>(earlier_launches) < c.attempts_to_fail) {
          *table->failure_flag = 1;  // device memory is host memory here
        }
      });
      output = this->BuildOutput(*table, c.keys, &built);
      EXPECT_EQ(log.count(KernelName<TypeParam>("hash_build_compacting", 4)), c.build_launches);
    }
    EXPECT_EQ(output, c.output);
    // After a success the counter equals the launches, for example 5 and 5. When all nine attempts
    // fail it has moved one past the last, to 10.
    EXPECT_EQ(table->build_attempts, c.build_launches == 9 ? 10u : c.build_launches);
    EXPECT_EQ(built, c.attempts_to_fail < 9);
    if (built) {
      EXPECT_TRUE(NumbersDistinctKeysDensely(c.keys, this->Lookup(*table, c.keys),
                                             table->distinct_key_count));
    }
  }
}

TYPED_TEST(CompactingTable, RebuildsAndDestructionLeakNothing) {
  // Read after SetUp has created the library, so whatever the library itself holds is in both
  // readings and cancels out.
  const std::size_t before = orza_host::device_bytes_in_use();
  {
    auto table = this->Make(5000);
    ASSERT_TRUE(this->Build(*table, RepeatedKeys(5000, 5000, 1)));
    const std::size_t after_one_build = orza_host::device_bytes_in_use();
    // Going from 5000 distinct keys to 10, to none and back makes the build replace what it sized
    // for the earlier count. Anything not freed on the way would show in the total.
    ASSERT_TRUE(this->Build(*table, RepeatedKeys(5000, 10, 2)));
    ASSERT_TRUE(this->Build(*table, {}));
    ASSERT_TRUE(this->Build(*table, RepeatedKeys(5000, 5000, 3)));
    // The same U as the first build: the same plan and list size, and nothing more.
    EXPECT_EQ(orza_host::device_bytes_in_use(), after_one_build);
  }
  EXPECT_EQ(orza_host::device_bytes_in_use(), before);
}

TYPED_TEST(CompactingTable, ZeroKeysLaunchNoBuild) {
  auto table = this->Make(100);
  orza_test::LaunchLog log;
  EXPECT_TRUE(this->Build(*table, {}));
  EXPECT_EQ(log.count(KernelName<TypeParam>("hash_build_compacting", 4)), 0);
  // The empty build must also leave no pending device error for a later call to pick up.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// A build whose evictions all fit its moved-key list removes copies of those keys alone; one
// that evicts more reads every slot. Either way every key gets one dense index.
TYPED_TEST(CompactingTable, TheDuplicateRemovalReadsEverySlotOnlyWhenTheBuildMovedManyKeys) {
  struct Case {
    unsigned entries;
    float space_usage;
    bool every_slot;
  };
  // Twice the space leaves the table about half full, and few keys are evicted. A factor of 1.05
  // means a load near 0.95, where evictions overflow the moved-key list.
  for (const Case c : {Case{20000, 2.0f, false}, Case{20000, 1.05f, true}}) {
    SCOPED_TRACE(c.space_usage);
    // How many keys are evicted depends on the hash constants, so they are fixed to keep each case
    // on its side of the list's capacity.
    SeedRandom(1);
    auto table = this->Make(c.entries, 4, c.space_usage);
    const std::vector<unsigned> keys = RepeatedKeys(4 * c.entries, c.entries, 3);
    orza_test::LaunchLog log;
    ASSERT_TRUE(this->Build(*table, keys));
    // Exactly one of the two removal kernels runs in a build, so the two expected counts are
    // opposites.
    EXPECT_EQ(log.count(KernelName<TypeParam>("hash_remove_duplicates", 4)), c.every_slot ? 1 : 0);
    EXPECT_EQ(log.count(KernelName<TypeParam>("hash_remove_moved_copies", 4)),
              c.every_slot ? 0 : 1);
    EXPECT_TRUE(
        NumbersDistinctKeysDensely(keys, this->Lookup(*table, keys), table->distinct_key_count));
  }
}
#endif

}  // namespace
}  // namespace Kesto::CuckooHashing
