// A multivalue table of either key width through the exported functions only, as a calling
// program uses it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multivalue/multivalue_reference.h"
#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"
#include "support/family_insert.h"
#include "support/key_family.h"

namespace {

using orza_test::DeviceBuffer;
using orza_test::KeysOfWidth;
using orza_test::MatchesPairs;
using orza_test::Record;
using orza_test::ToRecords;

// The tests are written with 32-bit keys; a table of 64-bit keys gets the keys that stand for
// them (KeyOfWidth).
template <class Key>
class MultivalueInterface : public testing::Test {
 protected:
  using Family = orza_test::KeyFamily<Key>;

  // A fatal failure here makes googletest skip the test body, so no test runs without a library
  // instance.
  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override { EXPECT_EQ(orzaDestroy(library_), ORZA_OK); }

  ORZAResult Insert(ORZATableHandle table, const std::vector<unsigned>& keys,
                    const std::vector<unsigned>& values) {
    return orza_test::InsertCapturingAsWidth<Key>(table, keys, values, &printed_);
  }

  // Returns one record per query, in query order. The status is checked with EXPECT_EQ because
  // googletest's ASSERT macros need a function returning void.
  std::vector<Record> Retrieve(ORZATableHandle table, const std::vector<unsigned>& keys) {
    DeviceBuffer<Key> queries(KeysOfWidth<Key>(keys));
    DeviceBuffer<uint2> results(keys.size());
    EXPECT_EQ(
        Family::Retrieve(table, queries.get(), results.get(), static_cast<unsigned>(keys.size())),
        ORZA_OK);
    return ToRecords(results.Read());
  }

  // The table's value array, read through the two getters.
  std::vector<unsigned> Values(ORZATableHandle table) {
    // Starts nonzero so that a getter which reports success without writing the size cannot pass
    // for an empty table.
    unsigned size = 0xDEAD;
    unsigned* values = nullptr;
    EXPECT_EQ(orzaMultivalueHashGetValuesSize(table, &size), ORZA_OK);
    EXPECT_EQ(orzaMultivalueHashGetAllValues(table, &values), ORZA_OK);
    std::vector<unsigned> host(size);
    // An empty array may have a null address, so nothing is copied for size 0.
    if (size != 0) {
      EXPECT_EQ(cudaMemcpy(host.data(), values, size * sizeof(unsigned), cudaMemcpyDeviceToHost),
                cudaSuccess);
    }
    return host;
  }

  ORZALibraryHandle library_ = 0;
  std::string printed_;
};
TYPED_TEST_SUITE(MultivalueInterface, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

TYPED_TEST(MultivalueInterface, CreateInsertRetrieveReadTheValuesDestroy) {
  const ORZAHashTableConfig config{ORZA_TABLE_MULTIVALUE, 5000, 1.25f};
  ORZATableHandle table = 0;
  // The fixture is a dependent base class in a typed test, hence `TestFixture::` and `this->`.
  ASSERT_EQ(TestFixture::Family::Create(this->library_, &table, &config), ORZA_OK);
  EXPECT_TRUE(this->Values(table).empty()) << "nothing is stored before the first insert";

  std::vector<unsigned> keys(5000), values(5000), queries;
  // 37 and 500 share no factor, so every run of 500 indices visits each remainder once and each of
  // the 500 keys gets ten values. For example, i = 1 and i = 501 both give 37 * 1000003. The
  // largest key, 499 * 1000003, still fits 32 bits.
  for (unsigned i = 0; i < 5000; ++i) keys[i] = (i * 37) % 500 * 1000003u, values[i] = i;
  // Stored keys are multiples of 1000003, so one more than a multiple is never among them.
  for (unsigned i = 0; i < 500; ++i) queries.push_back(i * 1000003u + 1);  // absent
  queries.insert(queries.end(), keys.begin(), keys.end());
  ASSERT_EQ(this->Insert(table, keys, values), ORZA_OK);
  EXPECT_TRUE(
      MatchesPairs(keys, values, this->Values(table), queries, this->Retrieve(table, queries)));

  // More pairs than the table was sized for are refused; what was stored stays.
  EXPECT_EQ(this->Insert(table, std::vector<unsigned>(5001, 1), std::vector<unsigned>(5001, 1)),
            ORZA_ERROR_FAILED);
  EXPECT_NE(this->printed_, "");
  // The refused batch held only key 1, which is also the first absent query, so this comparison
  // covers leftovers of that batch as well as the earlier pairs.
  EXPECT_TRUE(
      MatchesPairs(keys, values, this->Values(table), queries, this->Retrieve(table, queries)));

  // The table goes first, while the library instance it was made for still exists; TearDown
  // destroys that one.
  EXPECT_EQ(orzaDestroyHashTable(this->library_, table), ORZA_OK);
}

TYPED_TEST(MultivalueInterface, ATableForNoPairsIsRefusedWithoutAHandle) {
  const ORZAHashTableConfig config{ORZA_TABLE_MULTIVALUE, 0, 1.25f};
  // A nonzero start value shows whether the refused call wrote a handle.
  ORZATableHandle table = 12345;
  // Capturing has to start before the call and ends when the captured text is fetched.
  testing::internal::CaptureStdout();
  EXPECT_EQ(TestFixture::Family::Create(this->library_, &table, &config), ORZA_ERROR_FAILED);
  EXPECT_NE(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(table, 12345u);
}

}  // namespace
