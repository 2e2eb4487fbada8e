// The distinct keys of compacting and multivalue tables, through the exported functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"

namespace {

using orza_test::DeviceBuffer;

// Gives each test its own library. Create lists its tables in tables_, and TearDown destroys them
// before the library whose handle those calls need, so the tests do not destroy tables themselves.
class DistinctKeys : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override {
    for (ORZATableHandle table : tables_) EXPECT_EQ(orzaDestroyHashTable(library_, table), ORZA_OK);
    EXPECT_EQ(orzaDestroy(library_), ORZA_OK);
  }

  ORZATableHandle Create(ORZAHashTableType type, unsigned entries) {
    const ORZAHashTableConfig config{type, entries, 1.25f};
    ORZATableHandle table = 0;
    EXPECT_EQ(orzaHashTable(library_, &table, &config), ORZA_OK);
    tables_.push_back(table);
    return table;
  }

  // Each key's value is its position in the batch. Standard output is captured and dropped, so
  // that anything the build prints stays out of the test's own output.
  static void Insert(ORZATableHandle table, const std::vector<unsigned>& keys) {
    std::vector<unsigned> values(keys.size());
    std::iota(values.begin(), values.end(), 0u);
    DeviceBuffer<unsigned> device_keys(keys), device_values(values);
    testing::internal::CaptureStdout();
    EXPECT_EQ(orzaHashInsert(table, device_keys.get(), device_values.get(),
                             static_cast<unsigned>(keys.size())),
              ORZA_OK);
    testing::internal::GetCapturedStdout();
  }

  // The table's keys, copied from the device address the interface hands out.
  static std::vector<unsigned> Keys(ORZATableHandle table) {
    unsigned count = 0;
    unsigned* keys = nullptr;
    EXPECT_EQ(orzaHashGetKeysSize(table, &count), ORZA_OK);
    EXPECT_EQ(orzaHashGetAllKeys(table, &keys), ORZA_OK);
    std::vector<unsigned> host(count);
    // A table with no keys must hand out a null address, and there is nothing to copy.
    if (count == 0) {
      EXPECT_EQ(keys, nullptr);
      return host;
    }
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(host.data(), keys, sizeof(unsigned) * count, cudaMemcpyDeviceToHost),
              cudaSuccess);
    return host;
  }

  // Result must fit the table's kind: unsigned for the dense index of a compacting table, uint2
  // for the (first, count) run of a multivalue table. Answers come back in query order.
  template <class Result>
  static std::vector<Result> Retrieve(ORZATableHandle table, const std::vector<unsigned>& keys) {
    DeviceBuffer<unsigned> queries(keys);
    DeviceBuffer<Result> results(keys.size());
    EXPECT_EQ(
        orzaHashRetrieve(table, queries.get(), results.get(), static_cast<unsigned>(keys.size())),
        ORZA_OK);
    return results.Read();
  }

  // Keys 0..distinct-1 scattered over the 32-bit range, each given `copies` times, shuffled.
  static std::vector<unsigned> RepeatedKeys(unsigned distinct, unsigned copies) {
    std::vector<unsigned> keys;
    for (unsigned copy = 0; copy < copies; ++copy) {
      // The product wraps modulo 2^32, so i = 2 gives 1013904226. The remainder then keeps every
      // key below 0xFFFFFFF0.
      for (unsigned i = 0; i < distinct; ++i) keys.push_back(i * 2654435761u % 0xFFFFFFF0u);
    }
    // The fixed seed makes the order repeatable from run to run.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    return keys;
  }

  ORZALibraryHandle library_ = 0;
  std::vector<ORZATableHandle> tables_;
};

TEST_F(DistinctKeys, CompactingKeysSitAtTheirDenseIndex) {
  // 63, 64 and 65 lie around THREADS_PER_BLOCK. With three copies of each key the batches hold 3,
  // 189, 192, 195 and 15000 pairs.
  for (unsigned distinct : {1u, 63u, 64u, 65u, 5000u}) {
    const std::vector<unsigned> batch = RepeatedKeys(distinct, 3);
    const ORZATableHandle table =
        Create(ORZA_TABLE_COMPACTING, static_cast<unsigned>(batch.size()));
    Insert(table, batch);
    const std::vector<unsigned> keys = Keys(table);
    ASSERT_EQ(keys.size(), distinct);
    std::vector<unsigned> indices(distinct);
    std::iota(indices.begin(), indices.end(), 0u);
    // Queried in their listed order, the keys must answer 0, 1, 2 and so on: the key at position i
    // has dense index i.
    EXPECT_EQ(Retrieve<unsigned>(table, keys), indices) << distinct << " distinct keys";
    // Sets ignore order and repeats; together with the size check above, equality means that each
    // distinct key of the batch is listed exactly once.
    EXPECT_EQ(std::set<unsigned>(keys.begin(), keys.end()),
              std::set<unsigned>(batch.begin(), batch.end()));
  }
}

TEST_F(DistinctKeys, MultivalueKeysAscendInTheOrderOfTheirRuns) {
  const std::vector<unsigned> batch = RepeatedKeys(777, 4);
  const ORZATableHandle table = Create(ORZA_TABLE_MULTIVALUE, static_cast<unsigned>(batch.size()));
  Insert(table, batch);
  const std::vector<unsigned> keys = Keys(table);
  std::set<unsigned> expected(batch.begin(), batch.end());
  // A std::set iterates in ascending order, so this checks the order of the keys as well as which
  // ones are present.
  EXPECT_EQ(keys, std::vector<unsigned>(expected.begin(), expected.end()));
  unsigned next = 0;
  // Each run must start where the previous one ended: (0, 4), then (4, 4), up to (3104, 4), which
  // ends at 777 * 4 = 3108, the batch size.
  for (const uint2& run : Retrieve<uint2>(table, keys)) {
    EXPECT_EQ(run.x, next);
    EXPECT_EQ(run.y, 4u);
    next = run.x + run.y;
  }
  EXPECT_EQ(next, batch.size());
}

TEST_F(DistinctKeys, EachBuildReplacesTheKeys) {
  for (ORZAHashTableType type : {ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE}) {
    const ORZATableHandle table = Create(type, 100);
    EXPECT_EQ(Keys(table), std::vector<unsigned>{}) << "no keys before the first build";
    Insert(table, {5, 6, 5});
    // This batch is longer than the first but has one distinct key and shares none with it, so a
    // leftover 5 or 6, or a stale count of 2, would show.
    Insert(table, {9, 9, 9, 9});
    EXPECT_EQ(Keys(table), std::vector<unsigned>{9}) << type;
  }
}

TEST_F(DistinctKeys, BasicTablesNullOutputsAndUnknownHandlesAreRefused) {
  const ORZATableHandle basic = Create(ORZA_TABLE_BASIC, 10);
  const ORZATableHandle compacting = Create(ORZA_TABLE_COMPACTING, 10);
  // The size and the address start at recognisable values, so the checks further down can tell
  // that refused calls left both outputs untouched.
  unsigned size = 77;
  unsigned marker = 0;
  unsigned* keys = &marker;
  EXPECT_EQ(orzaHashGetKeysSize(basic, &size), ORZA_ERROR_UNSUPPORTED);
  EXPECT_EQ(orzaHashGetAllKeys(basic, &keys), ORZA_ERROR_UNSUPPORTED);
  for (ORZATableHandle unknown : {0u, 0xDEADBEEFu}) {
    EXPECT_EQ(orzaHashGetKeysSize(unknown, &size), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(orzaHashGetAllKeys(unknown, &keys), ORZA_ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(keys, &marker);
  // A null output on a valid table answers with the same code as an unknown handle, not with
  // ORZA_ERROR_INVALID_ARGUMENT.
  EXPECT_EQ(orzaHashGetKeysSize(compacting, nullptr), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(orzaHashGetAllKeys(compacting, nullptr), ORZA_ERROR_INVALID_HANDLE);
}

}  // namespace
