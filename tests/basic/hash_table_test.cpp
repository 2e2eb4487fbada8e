// The basic table through its class, for both key widths: sizing, refusals, the build loop and
// its messages.
#include "hash_table/hash_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "hash_table/slots.cuh"
#include "support/device_buffer.h"
#include "support/key_family.h"
#include "support/launch_log.h"

namespace Kesto::CuckooHashing {
namespace {

using orza_test::DeviceBuffer;
using orza_test::KeysOfWidth;
using testing::HasSubstr;

// The tests are written with 32-bit keys; a table of 64-bit keys gets the keys that stand for
// them (KeyOfWidth).
template <class Key>
std::vector<unsigned> Lookup(HashTableOf<Key>& table, const std::vector<unsigned>& keys) {
  DeviceBuffer<Key> queries(KeysOfWidth<Key>(keys));
  DeviceBuffer<unsigned> results(keys.size());
  table.Retrieve(static_cast<unsigned>(keys.size()), queries.get(), results.get());
  return results.Read();
}

template <class Key>
bool Build(HashTableOf<Key>& table, const std::vector<unsigned>& keys,
           const std::vector<unsigned>& values) {
  DeviceBuffer<Key> device_keys(KeysOfWidth<Key>(keys));
  DeviceBuffer<unsigned> device_values(values);
  return table.Build(static_cast<unsigned>(keys.size()), device_keys.get(), device_values.get());
}

// The build kernel of the basic table of each key width, as the host runtime names it.
template <class Key>
std::string BuildKernel() {
  return sizeof(Key) == 4 ? "CuckooHash<4>" : "CuckooHashWide<4>";
}

// A stored value with these same bits could not be told from a miss, so the tests store smaller
// values.
const unsigned kMiss = 0xFFFFFFFFu;

// Every suite runs over both key widths.
template <class Key>
class HashTableSizing : public testing::Test {};
template <class Key>
class HashTableInitialize : public testing::Test {};
template <class Key>
class HashTableBuild : public testing::Test {};
template <class Key>
class HashTableEdges : public testing::Test {};
template <class Key>
class HashTableDeathTest : public testing::Test {};
TYPED_TEST_SUITE(HashTableSizing, orza_test::KeyFamilies, orza_test::KeyFamilyNames);
TYPED_TEST_SUITE(HashTableInitialize, orza_test::KeyFamilies, orza_test::KeyFamilyNames);
TYPED_TEST_SUITE(HashTableBuild, orza_test::KeyFamilies, orza_test::KeyFamilyNames);
TYPED_TEST_SUITE(HashTableEdges, orza_test::KeyFamilies, orza_test::KeyFamilyNames);
TYPED_TEST_SUITE(HashTableDeathTest, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

// The ceiling of the product, rounded to single precision first, and made odd: an even count
// lets keys that agree in their low bits share all their locations.
TYPED_TEST(HashTableSizing, SlotCountIsTheOddSinglePrecisionCeiling) {
  struct Case {
    unsigned entries;
    float space_usage;
    unsigned functions, slots;
  };
  const Case cases[] = {{100, 1.25f, 4, 125},
                        {10, 1.1f, 3, 11},
                        {1, 2.01f, 2, 3},
                        {0, 1.5f, 4, 0},
                        {1000000, 1.03f, 4, 1030001},
                        {524288, 2.0f, 4, 1048577},
                        {1000000, 1.25f, 4, 1250001},
                        {4, 2.5f, 2, 11},
                        {16, 1.1f, 3, 19}};
  for (const Case& c : cases) {
    HashTableOf<TypeParam> table;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(table.Initialize(c.entries, c.space_usage, c.functions));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(table.slot_count, c.slots) << c.entries << " at " << c.space_usage;
    EXPECT_EQ(table.hash_function_count, c.functions);
  }
}

#if ORZA_BACKEND_HOST
TYPED_TEST(HashTableSizing, AllocatesTheSlotsWithTheStashAndAFlag) {
  const std::size_t before = orza_host::device_bytes_in_use();
  HashTableOf<TypeParam> table;
  ASSERT_TRUE(table.Initialize(100, 1.25f, 4));
  EXPECT_EQ(orza_host::device_bytes_in_use() - before, 226 * sizeof(SlotOf<TypeParam>) + 4);
  table.Release();
  EXPECT_EQ(orza_host::device_bytes_in_use(), before);
}
#endif

TYPED_TEST(HashTableInitialize, RefusesWithTheTablesOwnMessage) {
  struct Case {
    unsigned functions;
    float space_usage;
    unsigned entries;
    const char* message;
  };
  const Case cases[] = {
      {1, 2.5f, 10,
       "!!! Number of hash functions must be from 2 to 5; others are unimplemented.\n"},
      {6, 2.5f, 10,
       "!!! Number of hash functions must be from 2 to 5; others are unimplemented.\n"},
      {4, 1.02f, 10, "Minimum possible space usage for 4 functions is 1.030000.\n"},
      {2, 2.0f, 10, "Minimum possible space usage for 2 functions is 2.010000.\n"},
      {4, std::numeric_limits<float>::quiet_NaN(), 10,
       "!!! Space usage must be a finite number, not nan.\n"},
      {4, std::numeric_limits<float>::infinity(), 10,
       "!!! Space usage must be a finite number, not inf.\n"},
      {4, 1.25f, 4000000000u,
       "!!! A table of 5000000001 slots does not fit a 32-bit slot count.\n"},
  };
  for (const Case& c : cases) {
    HashTableOf<TypeParam> table;
    ASSERT_TRUE(table.Initialize(10, 3.0f, 3));  // a refusal also gives up what was held
    testing::internal::CaptureStdout();
    EXPECT_FALSE(table.Initialize(c.entries, c.space_usage, c.functions));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(table.slot_count, 0u);
    EXPECT_EQ(table.slots, nullptr);
    EXPECT_EQ(table.failure_flag, nullptr);
  }
  HashTableOf<TypeParam> exact;
  EXPECT_TRUE(exact.Initialize(10, 1.03f, 4)) << "the minimum itself is accepted";
}

TYPED_TEST(HashTableBuild, LookupsAnswerTheBuiltPairsAndMissTheRest) {
  for (unsigned N = 2; N <= 5; ++N) {
    std::vector<unsigned> keys(5000), values(5000), absent(5000);
    for (unsigned i = 0; i < 5000; ++i) {
      keys[i] = i * 7919u + 3;
      values[i] = i ^ 0x5555u;
      absent[i] = i * 7919u + 4;
    }
    HashTableOf<TypeParam> table;
    ASSERT_TRUE(table.Initialize(5000, MIN_SPACE_USAGE[N] + 0.2f, N));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Build(table, keys, values)) << N;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Lookup(table, keys), values) << N;
    EXPECT_EQ(Lookup(table, absent), std::vector<unsigned>(5000, kMiss)) << N;
  }
}

TYPED_TEST(HashTableBuild, SingleKeyGoesToTheStash) {
  HashTableOf<TypeParam> table;
  ASSERT_TRUE(table.Initialize(1, 1.25f, 4));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Build(table, {42}, {4242}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!! Stash size: 1\n");
  EXPECT_EQ(table.stash_size, 1u);
  EXPECT_EQ(Lookup(table, {42, 43}), (std::vector<unsigned>{4242, kMiss}));
}

TYPED_TEST(HashTableBuild, ARebuildHoldsOnlyTheSecondBatch) {
  HashTableOf<TypeParam> table;
  ASSERT_TRUE(table.Initialize(100, 1.5f, 4));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Build(table, {1, 2, 3}, {10, 20, 30}));
  ASSERT_TRUE(Build(table, {3, 4}, {31, 41}));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Lookup(table, {1, 2, 3, 4}), (std::vector<unsigned>{kMiss, kMiss, 31, 41}));
}

TYPED_TEST(HashTableBuild, MoreCopiesOfAKeyThanPlacesFailEveryAttempt) {
  HashTableOf<TypeParam> table;
  ASSERT_TRUE(table.Initialize(100, 1.25f, 4));
  testing::internal::CaptureStdout();
#if ORZA_BACKEND_HOST
  orza_test::LaunchLog log;
#endif
  // Four locations and one stash slot: a sixth copy never has a place.
  EXPECT_FALSE(Build(table, std::vector<unsigned>(6, 77), {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!! Completely failed to build\n");
  EXPECT_EQ(table.build_attempts, BUILD_ATTEMPT_LIMIT);
#if ORZA_BACKEND_HOST
  EXPECT_EQ(log.count(BuildKernel<TypeParam>()), 9);
#endif
  // The table stays usable.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Build(table, {5}, {6}));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Lookup(table, {5}), std::vector<unsigned>{6});
}

#if ORZA_BACKEND_HOST
TYPED_TEST(HashTableBuild, ASuccessAfterFailedAttemptsReportsTheirNumber) {
  HashTableOf<TypeParam> table;
  ASSERT_TRUE(table.Initialize(1000, 1.25f, 4));
  std::vector<unsigned> keys(1000), values(1000);
  for (unsigned i = 0; i < 1000; ++i) keys[i] = i + 1, values[i] = i;
  // The first two attempts come back failed, as if an entry had found no place.
  orza_test::LaunchLog log([&](const std::string& kernel, int earlier) {
    if (kernel == BuildKernel<TypeParam>() && earlier < 2) *table.failure_flag = 1;
  });
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Build(table, keys, values));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!! Needed 3 attempts to build\n");
  EXPECT_EQ(log.count(BuildKernel<TypeParam>()), 3);
  EXPECT_EQ(Lookup(table, keys), values);
}
#endif

// True when the first build attempt took its constants from the first 2N + 2 outputs of
// MT19937 seeded with 5489, reduced as the hash family requires.
template <class Key>
bool FirstAttemptDrawsTheFirstOutputs() {
  HashTableOf<Key> table;
  table.Initialize(100, 1.25f, 4);
  std::vector<unsigned> keys(50);
  for (unsigned i = 0; i < 50; ++i) keys[i] = i;
  const bool built = Build(table, keys, keys);
  std::mt19937 reference(5489u);
  bool same = built && table.build_attempts == 1;
  for (const uint2& pair : table.functions4.pairs) {
    const unsigned x = static_cast<unsigned>(reference()) % HASH_PRIME;
    same &= pair.x == (x == 0 ? 1u : x);
    same &= pair.y == static_cast<unsigned>(reference()) % HASH_PRIME;
  }
  const unsigned stash_x = static_cast<unsigned>(reference());
  same &= table.stash_pair.x == (stash_x == 0 ? 1u : stash_x) % HASH_PRIME;
  same &= table.stash_pair.y == static_cast<unsigned>(reference()) % HASH_PRIME;
  return same;
}

// The generator is process-wide and seeded at its first draw: check in a fresh process.
TYPED_TEST(HashTableBuild, FirstAttemptOfAProcessDrawsTheFirstTenOutputsOfMt19937) {
  EXPECT_EXIT(std::exit(FirstAttemptDrawsTheFirstOutputs<TypeParam>() ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

TYPED_TEST(HashTableEdges, LookupBeforeTheFirstBuildMisses) {
  HashTableOf<TypeParam> table;
  ASSERT_TRUE(table.Initialize(1000, 1.25f, 4));
  EXPECT_EQ(Lookup(table, {0, 1, 123456}), std::vector<unsigned>(3, kMiss));
}

TYPED_TEST(HashTableEdges, EmptyBatchBuildsAnEmptyTable) {
  HashTableOf<TypeParam> table;
  ASSERT_TRUE(table.Initialize(10, 1.25f, 4));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Build(table, {1, 2}, {3, 4}));
  EXPECT_TRUE(table.Build(0, nullptr, nullptr));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Lookup(table, {1, 2}), std::vector<unsigned>(2, kMiss));
}

TYPED_TEST(HashTableEdges, ATableWithoutSlotsRefusesToBuildAndMissesEverything) {
  HashTableOf<TypeParam> never_initialized, zero_entries, refused;
  ASSERT_TRUE(zero_entries.Initialize(0, 1.25f, 4));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(refused.Initialize(10, 1.0f, 4));
  testing::internal::GetCapturedStdout();
  for (HashTableOf<TypeParam>* table : {&never_initialized, &zero_entries, &refused}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Build(*table, {1}, {2}));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("holds no slots"));
    EXPECT_EQ(Lookup(*table, {1}), std::vector<unsigned>{kMiss});
  }
}

TYPED_TEST(HashTableEdges, TheReservedKeyIsRefusedAndTheTableKeepsItsContent) {
  HashTableOf<TypeParam> table;
  ASSERT_TRUE(table.Initialize(10, 1.25f, 4));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Build(table, {1, 2}, {10, 20}));
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Build(table, {3, 0xFFFFFFFFu}, {30, 40}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), orza_test::ReservedKeyRefusal<TypeParam>());
  EXPECT_EQ(Lookup(table, {1, 2, 3}), (std::vector<unsigned>{10, 20, kMiss}));
}

// The slots that hold a key, the stash included.
template <class Key>
unsigned OccupiedSlots(const HashTableOf<Key>& table) {
  std::vector<SlotOf<Key>> slots(table.slot_count + STASH_SLOT_COUNT);
  EXPECT_EQ(cudaMemcpy(slots.data(), table.slots, sizeof(SlotOf<Key>) * slots.size(),
                       cudaMemcpyDeviceToHost),
            cudaSuccess);
  unsigned occupied = 0;
  for (const SlotOf<Key>& slot : slots) {
    occupied += SlotFormat<Key>::key(slot) != SlotFormat<Key>::kEmptyKey;
  }
  return occupied;
}

// A build starts from empty slots whatever the builds before it left: a full build, a small
// batch of other keys, a batch refused after its chains began (the reserved key last), then
// another small batch.
TYPED_TEST(HashTableEdges, ABuildHoldsItsBatchOnlyAfterEarlierAndRefusedBuilds) {
  HashTableOf<TypeParam> table;
  ASSERT_TRUE(table.Initialize(4000, 1.25f, 4));
  std::vector<unsigned> full(4000), values(4000);
  for (unsigned i = 0; i < 4000; ++i) full[i] = 3 * i + 1, values[i] = i;
  std::vector<unsigned> refused(full.begin(), full.begin() + 3000);
  refused.push_back(0xFFFFFFFFu);
  const std::vector<unsigned> small{2, 5, 8, 11, 14}, small_values{20, 50, 80, 110, 140};
  const std::vector<unsigned> other{3, 6}, other_values{30, 60};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Build(table, full, values));
  ASSERT_TRUE(Build(table, small, small_values));
  EXPECT_EQ(OccupiedSlots(table), small.size());
  EXPECT_EQ(Lookup(table, small), small_values);
  EXPECT_FALSE(Build(table, refused, std::vector<unsigned>(refused.size(), 7)));
  EXPECT_EQ(OccupiedSlots(table), small.size()) << "a refused batch leaves the table as it was";
  EXPECT_EQ(Lookup(table, small), small_values);
  ASSERT_TRUE(Build(table, other, other_values));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(OccupiedSlots(table), other.size());
  EXPECT_EQ(Lookup(table, other), other_values);
  EXPECT_EQ(Lookup(table, {1, 2, 4}), std::vector<unsigned>(3, kMiss));
}

TYPED_TEST(HashTableEdges, ReleaseRunsAnyNumberOfTimes) {
  HashTableOf<TypeParam> table;
  table.Release();
  ASSERT_TRUE(table.Initialize(10, 1.25f, 4));
  table.Release();
  table.Release();
  EXPECT_EQ(table.slot_count, 0u);
  EXPECT_EQ(table.slots, nullptr);
  EXPECT_EQ(table.hash_function_count, 4u) << "kept for the record";
}

#if ORZA_BACKEND_HOST
TYPED_TEST(HashTableDeathTest, APendingErrorEndsTheProcessAtConstruction) {
  EXPECT_EXIT(
      {
        orza_host::set_pending_error(cudaErrorLaunchFailure);
        HashTableOf<TypeParam> table;
      },
      testing::ExitedWithCode(1),
      "^Cuda error: Failed in constructor.\n in file '.*hash_table.cpp' in line [0-9]+ : kernel "
      "launch failed.\n$");
}

// A refused allocation is an answer: each of Initialize's allocations in turn throws a
// DeviceFailure marked as an allocation, the table holds no slots and nothing stays allocated.
TYPED_TEST(HashTableDeathTest, ARefusedAllocationThrowsAndLeavesNothingAllocated) {
  for (unsigned nth = 1; nth <= 2; ++nth) {
    const std::size_t before = orza_host::device_bytes_in_use();
    HashTableOf<TypeParam> table;
    orza_host::inject_fault(orza_host::kAllocation, nth, cudaErrorMemoryAllocation);
    try {
      table.Initialize(10, 1.25f, 4);
      ADD_FAILURE() << "allocation " << nth << " was refused, yet Initialize returned";
    } catch (const DeviceFailure& failure) {
      EXPECT_EQ(failure.error, cudaErrorMemoryAllocation);
      EXPECT_TRUE(failure.allocation);
    }
    orza_host::clear_fault();
    EXPECT_EQ(table.slots, nullptr) << nth;
    EXPECT_EQ(table.slot_count, 0u) << nth;
    EXPECT_EQ(orza_host::device_bytes_in_use(), before) << nth;
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << nth;
  }
}
#endif

}  // namespace
}  // namespace Kesto::CuckooHashing
