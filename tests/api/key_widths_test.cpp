// The three kinds through the exported functions of both key widths, against host references:
// the same behaviour whatever the width, and each family refusing the other's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"
#include "support/family_insert.h"
#include "support/family_tables.h"
#include "support/key_family.h"

namespace {

using orza_test::DeviceBuffer;
using orza_test::KeyFamily;

template <class Key>
class KeyWidths : public orza_test::FamilyTables<Key> {
 protected:
  using Base = orza_test::FamilyTables<Key>;
  using Base::Create;
  using Base::library_;
  using Base::tables_;
  using typename Base::Family;
  ORZAResult Insert(ORZATableHandle table, const std::vector<Key>& keys,
                    const std::vector<unsigned>& values) {
    return orza_test::InsertCapturing<Key>(table, keys, values, &printed_);
  }
  // Result must match the table's kind, because it sizes the answer buffer: unsigned for basic and
  // compacting tables, uint2 for multivalue tables, whose answer is a pair of start and length.
  template <class Result>
  std::vector<Result> Retrieve(ORZATableHandle table, const std::vector<Key>& keys) {
    DeviceBuffer<Key> queries(keys);
    DeviceBuffer<Result> results(keys.size());
    EXPECT_EQ(
        Family::Retrieve(table, queries.get(), results.get(), static_cast<unsigned>(keys.size())),
        ORZA_OK);
    return results.Read();
  }
  // Copies the table's key list to the host in the table's own order, which the index and run
  // checks rely on. The list is in device memory and isn't freed here.
  std::vector<Key> AllKeys(ORZATableHandle table) {
    unsigned count = 0;
    EXPECT_EQ(orzaHashGetKeysSize(table, &count), ORZA_OK);
    Key* keys = nullptr;
    EXPECT_EQ(Family::AllKeys(table, &keys), ORZA_OK);
    std::vector<Key> host(count);
    // With no keys there is nothing to copy, and data() of an empty vector may be null.
    if (count != 0) {
      EXPECT_EQ(cudaMemcpy(host.data(), keys, count * sizeof(Key), cudaMemcpyDeviceToHost),
                cudaSuccess);
    }
    return host;
  }

  std::string printed_;
};
TYPED_TEST_SUITE(KeyWidths, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

TYPED_TEST(KeyWidths, BasicTablesAnswerEveryKeyAndNoOther) {
  using Key = TypeParam;
  const std::vector<Key> all = TestFixture::Family::DistinctKeys(200'000, 5);
  const std::vector<Key> stored(all.begin(), all.begin() + 100'000);
  // All 200,000 keys are distinct, so none of the second half can be in a table built from the
  // first.
  const std::vector<Key> absent(all.begin() + 100'000, all.end());
  std::vector<unsigned> values(stored.size());
  // The values run 1, 4, 7 up to 299,998, so none equals the not-found answer and a hit can't pass
  // for a miss.
  for (unsigned i = 0; i < values.size(); ++i) values[i] = i * 3 + 1;
  const ORZATableHandle table = this->Create(ORZA_TABLE_BASIC, 100'000);
  ASSERT_EQ(this->Insert(table, stored, values), ORZA_OK) << this->printed_;
  EXPECT_EQ(this->template Retrieve<unsigned>(table, stored), values);
  EXPECT_EQ(this->template Retrieve<unsigned>(table, absent),
            std::vector<unsigned>(absent.size(), ORZA_HASH_KEY_NOT_FOUND));
  // Empty slots are marked with the reserved key, so a lookup that only compared keys could match
  // an empty slot. It must answer not found.
  EXPECT_EQ(this->template Retrieve<unsigned>(table, {TestFixture::Family::kReserved}),
            std::vector<unsigned>{ORZA_HASH_KEY_NOT_FOUND});
}

TYPED_TEST(KeyWidths, CompactingTablesGiveEachDistinctKeyOneDenseIndex) {
  using Key = TypeParam;
  const std::vector<Key> distinct = TestFixture::Family::DistinctKeys(60'000, 9);
  std::vector<Key> batch;
  std::mt19937 generator(3);
  // Drawing 150,000 times from 60,000 keys gives many keys several copies and may leave some out,
  // so the expected list is made from the batch and not from `distinct`.
  for (unsigned i = 0; i < 150'000; ++i) batch.push_back(distinct[generator() % distinct.size()]);
  batch.push_back(TestFixture::Family::kReserved);  // dropped, not counted
  // Sized for the whole batch, not for its distinct keys, because copies of a key can take up
  // slots of their own during the build.
  const ORZATableHandle table = this->Create(ORZA_TABLE_COMPACTING, batch.size());
  ASSERT_EQ(this->Insert(table, batch, {}), ORZA_OK) << this->printed_;
  const std::vector<Key> keys = this->AllKeys(table);
  std::vector<Key> expected(batch.begin(), batch.end() - 1);
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  // Only a copy is sorted, since the answers below are positions in the list as the table gave it.
  std::vector<Key> sorted_keys = keys;
  std::sort(sorted_keys.begin(), sorted_keys.end());
  ASSERT_EQ(sorted_keys, expected);
  // Every copy answers its key's position in the key list.
  const std::vector<unsigned> indices = this->template Retrieve<unsigned>(table, batch);
  for (std::size_t i = 0; i + 1 < batch.size(); ++i) {
    // Must come before the next line: a not-found answer of 0xFFFFFFFF would index far past the
    // end of `keys`.
    ASSERT_LT(indices[i], keys.size());
    ASSERT_EQ(keys[indices[i]], batch[i]) << "copy " << i;
  }
  EXPECT_EQ(indices.back(), ORZA_HASH_KEY_NOT_FOUND);
}

TYPED_TEST(KeyWidths, MultivalueTablesGroupEveryValueOfAKey) {
  using Key = TypeParam;
  const std::vector<Key> distinct = TestFixture::Family::DistinctKeys(20'000, 11);
  std::vector<Key> keys;
  std::vector<unsigned> values;
  std::map<Key, std::vector<unsigned>> reference;
  std::mt19937 generator(4);
  for (unsigned i = 0; i < 80'000; ++i) {
    // Only the first 10,000 of the 20,000 keys are drawn, about eight times each. The others stay
    // out of the table and serve as misses below.
    const Key key = distinct[generator() % (distinct.size() / 2)];
    keys.push_back(key);
    // Each value is used once, so a value that is lost, doubled or put in another key's run
    // changes the comparison.
    values.push_back(i);
    reference[key].push_back(i);
  }
  const ORZATableHandle table = this->Create(ORZA_TABLE_MULTIVALUE, keys.size());
  ASSERT_EQ(this->Insert(table, keys, values), ORZA_OK) << this->printed_;
  unsigned value_count = 0;
  unsigned* grouped = nullptr;
  ASSERT_EQ(orzaMultivalueHashGetValuesSize(table, &value_count), ORZA_OK);
  ASSERT_EQ(orzaMultivalueHashGetAllValues(table, &grouped), ORZA_OK);
  ASSERT_EQ(value_count, values.size());
  std::vector<unsigned> host_values(value_count);
  ASSERT_EQ(cudaMemcpy(host_values.data(), grouped, value_count * sizeof(unsigned),
                       cudaMemcpyDeviceToHost),
            cudaSuccess);
  // Distinct keys ascending, in the order of their runs.
  const std::vector<Key> listed = this->AllKeys(table);
  ASSERT_EQ(listed.size(), reference.size());
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  const std::vector<uint2> runs = this->template Retrieve<uint2>(table, distinct);
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const auto found = reference.find(distinct[i]);
    if (found == reference.end()) {
      EXPECT_EQ(runs[i].y, 0u) << "absent key " << distinct[i];
      continue;
    }
    // Checked before iterators are made from the run. The sum is taken in std::size_t because in
    // 32 bits a start of 0xFFFFFFFF and a length of 1 would wrap to 0 and pass.
    ASSERT_LE(std::size_t{runs[i].x} + runs[i].y, host_values.size());
    std::vector<unsigned> run(host_values.begin() + runs[i].x,
                              host_values.begin() + runs[i].x + runs[i].y);
    // The order of values within a run isn't relied on. The reference needs no sorting, as its
    // values were appended in ascending order.
    std::sort(run.begin(), run.end());
    ASSERT_EQ(run, found->second) << "key " << distinct[i];
  }
}

TYPED_TEST(KeyWidths, TheReservedKeyIsRefusedByBasicAndMultivalueTables) {
  // Compacting tables are left out because they drop the reserved key and still build.
  for (const ORZAHashTableType type : {ORZA_TABLE_BASIC, ORZA_TABLE_MULTIVALUE}) {
    const ORZATableHandle table = this->Create(type, 10);
    ASSERT_EQ(this->Insert(table, {1, 2}, {10, 20}), ORZA_OK);
    EXPECT_EQ(this->Insert(table, {3, TestFixture::Family::kReserved}, {30, 40}),
              ORZA_ERROR_FAILED);
    EXPECT_NE(this->printed_.find("is reserved for empty slots"), std::string::npos)
        << this->printed_;
    if (type == ORZA_TABLE_BASIC) {
      EXPECT_EQ(this->template Retrieve<unsigned>(table, {1, 2, 3}),
                (std::vector<unsigned>{10, 20, ORZA_HASH_KEY_NOT_FOUND}))
          << "the table is as it was";
    }
  }
}

// Each family's key-taking functions refuse the other family's tables, and leave them usable.
TYPED_TEST(KeyWidths, TablesOfTheOtherWidthAreRefused) {
  using Key = TypeParam;
  using Other = std::conditional_t<sizeof(Key) == 4, unsigned long long, unsigned>;
  // A compacting table takes inserts without values and has a key list, so the width of the keys
  // is what stands in the way of the calls below.
  const ORZAHashTableConfig config{ORZA_TABLE_COMPACTING, 8, 1.25f};
  ORZATableHandle table = 0;
  ASSERT_EQ(KeyFamily<Other>::Create(this->library_, &table, &config), ORZA_OK);
  this->tables_.push_back(table);
  DeviceBuffer<Key> keys(std::vector<Key>{1, 2});
  DeviceBuffer<unsigned> results(2);
  EXPECT_EQ(TestFixture::Family::Insert(table, keys.get(), nullptr, 2), ORZA_ERROR_UNSUPPORTED);
  EXPECT_EQ(TestFixture::Family::Retrieve(table, keys.get(), results.get(), 2),
            ORZA_ERROR_UNSUPPORTED);
  EXPECT_EQ(TestFixture::Family::RetrieveAsync(table, keys.get(), results.get(), 2, nullptr),
            ORZA_ERROR_UNSUPPORTED);
  Key* listed = nullptr;
  EXPECT_EQ(TestFixture::Family::AllKeys(table, &listed), ORZA_ERROR_UNSUPPORTED);
  EXPECT_EQ(listed, nullptr);
  // Three keys with 5 given twice, so the count of 2 below shows that the table still builds and
  // merges copies after the refusals.
  DeviceBuffer<Other> own(std::vector<Other>{5, 6, 5});
  EXPECT_EQ(KeyFamily<Other>::Insert(table, own.get(), nullptr, 3), ORZA_OK);
  unsigned count = 0;
  EXPECT_EQ(orzaHashGetKeysSize(table, &count), ORZA_OK);
  EXPECT_EQ(count, 2u);
}

}  // namespace
