// The distinct keys of compacting and multivalue tables of either key width, through the
// exported functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"
#include "support/key_family.h"

namespace {

using orza_test::DeviceBuffer;
using orza_test::KeysOfWidth;

// Checks the list of distinct keys that a table hands out as a device address, and how that list
// lines up with lookups. Tests create a table through the fixture, build it with Insert, copy the
// list to the host with Keys and feed it back through Retrieve. In a compacting table a key's
// position must equal its looked-up index; in a multivalue table the ascending keys must own
// consecutive runs of values. Created handles are collected in the fixture and destroyed after
// each test.
template <class Key>
class DistinctKeys : public testing::Test {
 protected:
  using Family = orza_test::KeyFamily<Key>;

  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override {
    // Tables go before the library, whose handle is needed to destroy them.
    for (ORZATableHandle table : tables_) EXPECT_EQ(orzaDestroyHashTable(library_, table), ORZA_OK);
    EXPECT_EQ(orzaDestroy(library_), ORZA_OK);
  }

  ORZATableHandle Create(ORZAHashTableType type, unsigned entries) {
    const ORZAHashTableConfig config{type, entries, 1.25f};
    ORZATableHandle table = 0;
    EXPECT_EQ(Family::Create(library_, &table, &config), ORZA_OK);
    // Remembered for TearDown, so tests do not destroy their tables themselves.
    tables_.push_back(table);
    return table;
  }

  static void Insert(ORZATableHandle table, const std::vector<Key>& keys) {
    std::vector<unsigned> values(keys.size());
    // Each row's value is its row number. These tests look at keys, indices and runs, not at the
    // stored values.
    std::iota(values.begin(), values.end(), 0u);
    DeviceBuffer<Key> device_keys(keys);
    DeviceBuffer<unsigned> device_values(values);
    // Keeps whatever the build prints out of the test output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Family::Insert(table, device_keys.get(), device_values.get(),
                             static_cast<unsigned>(keys.size())),
              ORZA_OK);
    testing::internal::GetCapturedStdout();
  }

  // The table's keys, copied from the device address the interface hands out.
  static std::vector<Key> Keys(ORZATableHandle table) {
    unsigned count = 0;
    Key* keys = nullptr;
    EXPECT_EQ(orzaHashGetKeysSize(table, &count), ORZA_OK);
    EXPECT_EQ(Family::AllKeys(table, &keys), ORZA_OK);
    std::vector<Key> host(count);
    // A table with no keys must hand out a null address, so there is nothing to copy.
    if (count == 0) {
      EXPECT_EQ(keys, nullptr);
      return host;
    }
    // Lets queued device work finish before the keys are copied.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(host.data(), keys, sizeof(Key) * count, cudaMemcpyDeviceToHost),
              cudaSuccess);
    return host;
  }

  // Result must suit the kind of table: unsigned for the one index per key of a compacting table,
  // uint2 for the start and length of a multivalue run. It cannot be deduced from the arguments,
  // so callers name it.
  template <class Result>
  static std::vector<Result> Retrieve(ORZATableHandle table, const std::vector<Key>& keys) {
    DeviceBuffer<Key> queries(keys);
    DeviceBuffer<Result> results(keys.size());
    EXPECT_EQ(
        Family::Retrieve(table, queries.get(), results.get(), static_cast<unsigned>(keys.size())),
        ORZA_OK);
    return results.Read();
  }

  // Keys 0..distinct-1 scattered over the 32-bit range (at 64 bits: the keys that stand for
  // them), each given `copies` times, shuffled.
  static std::vector<Key> RepeatedKeys(unsigned distinct, unsigned copies) {
    std::vector<unsigned> keys;
    for (unsigned copy = 0; copy < copies; ++copy) {
      // The product wraps modulo 2^32: i = 1 gives 2654435761 and i = 2 gives 1013904226. An odd
      // multiplier sends different i to different products, and the remainder keeps the keys below
      // 0xFFFFFFF0.
      for (unsigned i = 0; i < distinct; ++i) keys.push_back(i * 2654435761u % 0xFFFFFFF0u);
    }
    // A default-seeded generator would do as well as this one; what matters is that the fixed seed
    // makes the order repeatable.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    return KeysOfWidth<Key>(keys);
  }

  ORZALibraryHandle library_ = 0;
  std::vector<ORZATableHandle> tables_;
};
TYPED_TEST_SUITE(DistinctKeys, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

TYPED_TEST(DistinctKeys, CompactingKeysSitAtTheirDenseIndex) {
  // Sizes just below, at and just above 64, besides a single key and a large set.
  for (unsigned distinct : {1u, 63u, 64u, 65u, 5000u}) {
    const std::vector<TypeParam> batch = this->RepeatedKeys(distinct, 3);
    const ORZATableHandle table =
        this->Create(ORZA_TABLE_COMPACTING, static_cast<unsigned>(batch.size()));
    this->Insert(table, batch);
    const std::vector<TypeParam> keys = this->Keys(table);
    ASSERT_EQ(keys.size(), distinct);
    std::vector<unsigned> indices(distinct);
    std::iota(indices.begin(), indices.end(), 0u);
    // The round trip: looking up the key listed at position i must return i, so the expected
    // answers are simply 0, 1, 2 and so on.
    EXPECT_EQ(this->template Retrieve<unsigned>(table, keys), indices)
        << distinct << " distinct keys";
    // Compared as sets because the order of the dense indices is not prescribed here.
    EXPECT_EQ(std::set<TypeParam>(keys.begin(), keys.end()),
              std::set<TypeParam>(batch.begin(), batch.end()));
  }
}

TYPED_TEST(DistinctKeys, MultivalueKeysAscendInTheOrderOfTheirRuns) {
  const std::vector<TypeParam> batch = this->RepeatedKeys(777, 4);
  const ORZATableHandle table =
      this->Create(ORZA_TABLE_MULTIVALUE, static_cast<unsigned>(batch.size()));
  this->Insert(table, batch);
  const std::vector<TypeParam> keys = this->Keys(table);
  // The set sorts and removes repeats, so comparing it as a vector checks the order as well as the
  // contents.
  std::set<TypeParam> expected(batch.begin(), batch.end());
  EXPECT_EQ(keys, std::vector<TypeParam>(expected.begin(), expected.end()));
  unsigned next = 0;
  // x is where a key's values start and y how many there are. The runs must be (0, 4), (4, 4), (8,
  // 4) and onward without gaps, ending at 777 * 4 = 3108, the batch size.
  for (const uint2& run : this->template Retrieve<uint2>(table, keys)) {
    EXPECT_EQ(run.x, next);
    EXPECT_EQ(run.y, 4u);
    next = run.x + run.y;
  }
  EXPECT_EQ(next, batch.size());
}

TYPED_TEST(DistinctKeys, EachBuildReplacesTheKeys) {
  for (ORZAHashTableType type : {ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE}) {
    const ORZATableHandle table = this->Create(type, 100);
    EXPECT_EQ(this->Keys(table), std::vector<TypeParam>{}) << "no keys before the first build";
    this->Insert(table, KeysOfWidth<TypeParam>({5, 6, 5}));
    // The second build has fewer distinct keys than the first, one against two, so a leftover 5 or
    // 6 would show in the list.
    this->Insert(table, KeysOfWidth<TypeParam>({9, 9, 9, 9}));
    EXPECT_EQ(this->Keys(table), KeysOfWidth<TypeParam>({9})) << type;
  }
}

TYPED_TEST(DistinctKeys, BasicTablesNullOutputsAndUnknownHandlesAreRefused) {
  const ORZATableHandle basic = this->Create(ORZA_TABLE_BASIC, 10);
  const ORZATableHandle compacting = this->Create(ORZA_TABLE_COMPACTING, 10);
  // The size and the key pointer start with recognisable values, which the refused calls must
  // leave as they are.
  unsigned size = 77;
  TypeParam marker = 0;
  TypeParam* keys = &marker;
  EXPECT_EQ(orzaHashGetKeysSize(basic, &size), ORZA_ERROR_UNSUPPORTED);
  EXPECT_EQ(TestFixture::Family::AllKeys(basic, &keys), ORZA_ERROR_UNSUPPORTED);
  for (ORZATableHandle unknown : {0u, 0xDEADBEEFu}) {
    EXPECT_EQ(orzaHashGetKeysSize(unknown, &size), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(TestFixture::Family::AllKeys(unknown, &keys), ORZA_ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(keys, &marker);
  // A null output is reported as an invalid handle even though the table handle is good.
  EXPECT_EQ(orzaHashGetKeysSize(compacting, nullptr), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(TestFixture::Family::AllKeys(compacting, nullptr), ORZA_ERROR_INVALID_HANDLE);
}

}  // namespace
