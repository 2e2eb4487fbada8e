// Bad arrays and bad handles through the public interface. Each is refused with its result code
// before anything changes: the table still holds its last build, no device memory is gained or
// lost, and a correct call right after works. For tables of both key widths: the 64-bit
// functions refuse as the 32-bit ones do, under their own names and at their keys' size.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api_table.h"
#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"
#if ORZA_BACKEND_HOST
#include "orza_host/testing.h"
#endif

namespace orza_reliability {
namespace {

using orza_test::DeviceBuffer;
using testing::HasSubstr;

std::size_t BytesInUse() {
#if ORZA_BACKEND_HOST
  return orza_host::device_bytes_in_use();
#else
  return 0;
#endif
}

// A built table of one kind, with what it holds and a second batch to build it from afterwards.
class Refusals : public testing::TestWithParam<KindOfWidth> {
 protected:
  static constexpr unsigned kEntries = 200;

  void SetUp() override {
    ASSERT_EQ(orzaCreate(&library_), ORZA_OK);
    kind_ = GetParam().kind;
    key_bits_ = GetParam().key_bits;
    ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
    table_ = std::make_unique<ApiTable>(library_, kind_, kEntries, 1.25f, key_bits_);
    ASSERT_EQ(table_->created(), ORZA_OK);
    ASSERT_EQ(table_->Insert(held_), ORZA_OK);
  }
  void TearDown() override {
    table_.reset();
    EXPECT_EQ(orzaDestroy(library_), ORZA_OK);
  }

  // The refused call changed nothing, and a correct call still builds and answers.
  void ExpectUnchangedAndUsable(std::size_t bytes_before) {
    EXPECT_EQ(BytesInUse(), bytes_before) << "device memory changed";
    EXPECT_TRUE(table_->HoldsExactly(held_, AbsentKeys(held_.keys, 50, 41), 41))
        << "the last build is gone";
    ASSERT_EQ(table_->Insert(next_), ORZA_OK);
    EXPECT_TRUE(table_->HoldsExactly(next_, AbsentKeys(next_.keys, 50, 42), 42));
  }

  // Runs `call`, which must be refused with `code` and print a line holding `message` (unless it
  // is empty).
  template <class Call>
  void ExpectRefused(Call call, ORZAResult code, const std::string& message) {
    testing::internal::CaptureStdout();
    const ORZAResult result = call();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, code);
    if (!message.empty()) {
      EXPECT_THAT(printed, HasSubstr(message));
    }
  }

  // The functions of the table's width, and their names in refusals.
  ORZAResult Insert(ORZATableHandle table, const void* keys, const unsigned* values,
                    unsigned count) const {
    return InsertOfWidth(table, key_bits_, keys, values, count);
  }
  ORZAResult Retrieve(ORZATableHandle table, const void* keys, void* results,
                      unsigned count) const {
    return RetrieveOfWidth(table, key_bits_, keys, results, count);
  }
  std::string InsertName() const { return key_bits_ == 64 ? "orzaHash64Insert" : "orzaHashInsert"; }
  std::string RetrieveName() const {
    return key_bits_ == 64 ? "orzaHash64Retrieve" : "orzaHashRetrieve";
  }

  ORZALibraryHandle library_ = 0;
  ORZAHashTableType kind_ = ORZA_TABLE_BASIC;
  unsigned key_bits_ = 32;
  std::unique_ptr<ApiTable> table_;
  const Batch held_ = MakeBatch(KeyPattern::kRepeated, 150, 2, 40);
  const Batch next_ = MakeBatch(KeyPattern::kRandom, 120, 1, 43);
};

TEST_P(Refusals, NullArraysWithACountAreRefused) {
  const DeviceKeys keys(held_.keys, key_bits_);
  DeviceBuffer<unsigned> values(held_.values);
  DeviceBuffer<uint2> results(held_.keys.size());
  const ORZATableHandle table = table_->handle();
  const std::size_t before = BytesInUse();
  ExpectRefused([&] { return Insert(table, nullptr, values.get(), 150); },
                ORZA_ERROR_INVALID_ARGUMENT, InsertName() + ": keys is null, but count is 150");
  if (kind_ != ORZA_TABLE_COMPACTING) {
    ExpectRefused([&] { return Insert(table, keys.get(), nullptr, 150); },
                  ORZA_ERROR_INVALID_ARGUMENT, InsertName() + ": values is null");
  }
  ExpectRefused([&] { return Retrieve(table, nullptr, results.get(), 150); },
                ORZA_ERROR_INVALID_ARGUMENT, RetrieveName() + ": keys is null");
  ExpectRefused([&] { return Retrieve(table, keys.get(), nullptr, 150); },
                ORZA_ERROR_INVALID_ARGUMENT, RetrieveName() + ": results is null");
  // Nothing is read from an array of no elements.
  EXPECT_EQ(Retrieve(table, nullptr, nullptr, 0), ORZA_OK);
  ExpectUnchangedAndUsable(before);
}

// A compacting table reads no values, so it takes none.
TEST(CompactingRefusals, NoValuesAreNeeded) {
  ORZALibraryHandle library = 0;
  ASSERT_EQ(orzaCreate(&library), ORZA_OK);
  for (unsigned key_bits : {32u, 64u}) {
    SCOPED_TRACE(testing::Message() << key_bits << "-bit keys");
    const Batch batch = MakeBatch(KeyPattern::kRepeated, 120, 3, 44);
    ApiTable table(library, ORZA_TABLE_COMPACTING, 120, 1.25f, key_bits);
    ASSERT_EQ(table.created(), ORZA_OK);
    const DeviceKeys keys(batch.keys, key_bits);
    ASSERT_EQ(InsertOfWidth(table.handle(), key_bits, keys.get(), nullptr, 120), ORZA_OK);
    EXPECT_TRUE(table.HoldsExactly(batch, AbsentKeys(batch.keys, 50, 45), 45));
  }
  EXPECT_EQ(orzaDestroy(library), ORZA_OK);
}

#if ORZA_BACKEND_HOST
// The host runtime knows every allocation: an array must lie within one for all its elements.
TEST_P(Refusals, ArraysShorterThanTheCountAreRefused) {
  const DeviceKeys keys(held_.keys, key_bits_), short_keys(std::vector<unsigned>(100), key_bits_),
      queries(std::vector<unsigned>(1300), key_bits_);
  DeviceBuffer<unsigned> values(held_.values);
  DeviceBuffer<unsigned> short_values(100);
  DeviceBuffer<unsigned> answers(100000 * 2), words(150);
  const ORZATableHandle table = table_->handle();
  const unsigned key_bytes = key_bits_ / 8;
  const std::size_t before = BytesInUse();
  ExpectRefused([&] { return Insert(table, short_keys.get(), values.get(), 150); },
                ORZA_ERROR_INVALID_ARGUMENT,
                InsertName() + ": keys must hold 150 elements (" + std::to_string(150 * key_bytes) +
                    " bytes), but its device allocation ends " +
                    std::to_string(100 * key_bytes + 1) + " bytes after it");
  if (kind_ != ORZA_TABLE_COMPACTING) {
    ExpectRefused([&] { return Insert(table, keys.get(), short_values.get(), 150); },
                  ORZA_ERROR_INVALID_ARGUMENT, InsertName() + ": values must hold 150");
  }
  // An address inside a block counts from where it points.
  const void* inside = static_cast<const char*>(keys.get()) + 10 * key_bytes;
  ExpectRefused([&] { return Insert(table, inside, values.get(), 150); },
                ORZA_ERROR_INVALID_ARGUMENT, "keys must hold 150 elements");
  // A 1,300-key array passed with a count of 100,000.
  ExpectRefused([&] { return Retrieve(table, queries.get(), answers.get(), 100000); },
                ORZA_ERROR_INVALID_ARGUMENT, RetrieveName() + ": keys must hold 100000 elements");
  // Results are checked at the kind's width: a word per query is too short for (index, count).
  const ORZAResult narrow = Retrieve(table, keys.get(), words.get(), 150);
  EXPECT_EQ(narrow, kind_ == ORZA_TABLE_MULTIVALUE ? ORZA_ERROR_INVALID_ARGUMENT : ORZA_OK);
  ExpectUnchangedAndUsable(before);
}

TEST_P(Refusals, HostAddressesAndFreedBlocksAreRefused) {
  const DeviceKeys keys(held_.keys, key_bits_);
  DeviceBuffer<unsigned> values(held_.values);
  std::vector<unsigned long long> host_keys(next_.keys.begin(), next_.keys.end());
  std::vector<unsigned> host_values = next_.values;
  std::vector<uint2> host_results(150);
  unsigned* freed = nullptr;
  ASSERT_EQ(cudaMalloc(&freed, 150 * sizeof(uint2)), cudaSuccess);
  ASSERT_EQ(cudaFree(freed), cudaSuccess);
  const ORZATableHandle table = table_->handle();
  const std::size_t before = BytesInUse();
  const std::string not_device = "is not in device memory (a host address or a freed block)";
  ExpectRefused([&] { return Insert(table, host_keys.data(), values.get(), 120); },
                ORZA_ERROR_INVALID_ARGUMENT, InsertName() + ": keys " + not_device);
  if (kind_ != ORZA_TABLE_COMPACTING) {
    ExpectRefused([&] { return Insert(table, keys.get(), host_values.data(), 120); },
                  ORZA_ERROR_INVALID_ARGUMENT, InsertName() + ": values " + not_device);
  }
  ExpectRefused([&] { return Insert(table, freed, values.get(), 120); },
                ORZA_ERROR_INVALID_ARGUMENT, InsertName() + ": keys " + not_device);
  ExpectRefused([&] { return Retrieve(table, keys.get(), host_results.data(), 150); },
                ORZA_ERROR_INVALID_ARGUMENT, RetrieveName() + ": results " + not_device);
  ExpectRefused([&] { return Retrieve(table, keys.get(), freed, 150); },
                ORZA_ERROR_INVALID_ARGUMENT, RetrieveName() + ": results " + not_device);
  ExpectUnchangedAndUsable(before);
}
#endif

// Library, plan and table handles are told apart: each kind's functions refuse the others'.
TEST_P(Refusals, AHandleOfAnotherKindIsRefusedEverywhere) {
  ORZAPlanHandle plan = 0;
  ASSERT_EQ(orzaPlan(library_, &plan,
                     {ORZA_SCAN, ORZA_ADD, ORZA_UINT, ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE},
                     150, 1, 0),
            ORZA_OK);
  const ORZATableHandle table = table_->handle();
  const DeviceKeys table_keys(held_.keys, key_bits_);
  DeviceBuffer<unsigned> keys(held_.keys), values(held_.values), sums(150);
  DeviceBuffer<uint2> results(150);
  const std::size_t before = BytesInUse();
  unsigned size = 5;
  unsigned* value_array = nullptr;
  for (unsigned other : {library_, plan}) {
    SCOPED_TRACE(other == plan ? "a plan as a table" : "a library as a table");
    EXPECT_EQ(Insert(other, table_keys.get(), values.get(), 150), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(Retrieve(other, table_keys.get(), results.get(), 150), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(orzaMultivalueHashGetValuesSize(other, &size), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(orzaMultivalueHashGetAllValues(other, &value_array), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(orzaDestroyHashTable(library_, other), ORZA_ERROR_INVALID_HANDLE);
  }
  for (unsigned other : {library_, table}) {
    SCOPED_TRACE(other == table ? "a table as a plan" : "a library as a plan");
    EXPECT_EQ(orzaScan(other, sums.get(), keys.get(), 150), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(orzaSort(other, keys.get(), values.get(), 150), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(orzaDestroyPlan(other), ORZA_ERROR_INVALID_HANDLE);
  }
  for (unsigned other : {plan, table}) {
    SCOPED_TRACE(other == table ? "a table as a library" : "a plan as a library");
    cudaDeviceProp properties{};
    ORZATableHandle made = 0;
    ORZAPlanHandle planned = 0;
    const ORZAHashTableConfig config{kind_, 10, 1.25f};
    EXPECT_EQ(orzaGetDeviceProperties(other, &properties), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(orzaHashTable(other, &made, &config), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(orzaHash64Table(other, &made, &config), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(
        orzaPlan(other, &planned,
                 {ORZA_SCAN, ORZA_ADD, ORZA_UINT, ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE}, 10,
                 1, 0),
        ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(orzaDestroy(other), ORZA_ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(value_array, nullptr);
  // All three still work.
  ExpectUnchangedAndUsable(before);
  EXPECT_EQ(orzaScan(plan, sums.get(), keys.get(), 150), ORZA_OK);
  EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
  EXPECT_TRUE(KindOffered(library_, kind_));
}

// A plan that a table made for its own use cannot be reached through the public plan functions:
// none of the numbers that the first handles of any kind could have destroys or runs it.
TEST_P(Refusals, NoPublicPlanFunctionReachesATablesOwnPlan) {
  DeviceBuffer<unsigned> keys(held_.keys), values(held_.values);
  std::vector<unsigned> candidates = {table_->handle(), library_};
  for (unsigned generation = 0; generation < 4; ++generation) {
    for (unsigned kind_bits = 0; kind_bits < 4; ++kind_bits) {
      for (unsigned slot = 1; slot <= 64; ++slot) {
        candidates.push_back(generation << 22 | kind_bits << 20 | slot);
      }
    }
  }
  const std::size_t before = BytesInUse();
  for (unsigned candidate : candidates) {
    ASSERT_EQ(orzaDestroyPlan(candidate), ORZA_ERROR_INVALID_HANDLE) << candidate;
    ASSERT_EQ(orzaScan(candidate, values.get(), keys.get(), 150), ORZA_ERROR_INVALID_HANDLE)
        << candidate;
    ASSERT_EQ(orzaSort(candidate, keys.get(), values.get(), 150), ORZA_ERROR_INVALID_HANDLE)
        << candidate;
  }
  ExpectUnchangedAndUsable(before);
  EXPECT_EQ(keys.Read(), held_.keys) << "a sort reached the keys";
}

// A destroyed handle stays refused however often its registry slot is reused, and no handle is
// ever issued twice.
TEST_P(Refusals, AStaleHandleStaysRefusedAfterTenThousandReuses) {
  const ORZAHashTableConfig config{kind_, 4, 1.25f};
  ORZATableHandle stale = 0;
  ASSERT_EQ(orzaHashTable(library_, &stale, &config), ORZA_OK);
  ASSERT_EQ(orzaDestroyHashTable(library_, stale), ORZA_OK);
  std::set<ORZATableHandle> issued = {stale, table_->handle()};
  for (int i = 0; i < 10000; ++i) {
    ORZATableHandle fresh = 0;
    ASSERT_EQ(orzaHashTable(library_, &fresh, &config), ORZA_OK);
    ASSERT_TRUE(issued.insert(fresh).second) << "handle " << fresh << " was issued before";
    ASSERT_EQ(orzaDestroyHashTable(library_, fresh), ORZA_OK);
  }
  const DeviceKeys keys(held_.keys, key_bits_);
  DeviceBuffer<unsigned> values(held_.values);
  DeviceBuffer<uint2> results(150);
  unsigned size = 5;
  const std::size_t before = BytesInUse();
  EXPECT_EQ(Insert(stale, keys.get(), values.get(), 150), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(Retrieve(stale, keys.get(), results.get(), 150), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(orzaMultivalueHashGetValuesSize(stale, &size), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(orzaDestroyHashTable(library_, stale), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(size, 5u);
  ExpectUnchangedAndUsable(before);
}

ORZA_INSTANTIATE_FOR_EVERY_KIND_AND_WIDTH(Refusals);

}  // namespace
}  // namespace orza_reliability
