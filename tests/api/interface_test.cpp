// The exported functions of both key widths: handles, kinds, result codes, and what each refusal
// leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"
#include "support/family_insert.h"
#include "support/key_family.h"
#if ORZA_BACKEND_HOST
#include "orza_host/testing.h"
#endif

namespace {

using orza_test::DeviceBuffer;
using orza_test::KeysOfWidth;

// The tests are written with 32-bit keys; the tables of 64-bit keys get the keys that stand for
// them (KeyOfWidth).
template <class Key>
class Interface : public testing::Test {
 protected:
  using Family = orza_test::KeyFamily<Key>;

  // A fatal failure here keeps gtest from running the test body, so no test works with a library
  // handle that was never issued. Each test gets its own library.
  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override { EXPECT_EQ(orzaDestroy(library_), ORZA_OK); }

  // The ASSERT macros need a function returning void, so a refused creation is only recorded here,
  // and the test goes on with whatever the handle holds, which starts as 0.
  ORZATableHandle Create(ORZAHashTableType type, unsigned entries, float space_usage = 1.25f) {
    const ORZAHashTableConfig config{type, entries, space_usage};
    ORZATableHandle table = 0;
    EXPECT_EQ(Family::Create(library_, &table, &config), ORZA_OK);
    return table;
  }

  ORZAResult Insert(ORZATableHandle table, const std::vector<unsigned>& keys,
                    const std::vector<unsigned>& values) {
    return orza_test::InsertCapturingAsWidth<Key>(table, keys, values, &printed_);
  }

  // Makes room for one 32-bit answer per key, which fits a basic table. A multivalue table answers
  // with two words per key and would write past the end of this buffer.
  std::vector<unsigned> Retrieve(ORZATableHandle table, const std::vector<unsigned>& keys) {
    DeviceBuffer<Key> queries(KeysOfWidth<Key>(keys));
    DeviceBuffer<unsigned> results(keys.size());
    EXPECT_EQ(
        Family::Retrieve(table, queries.get(), results.get(), static_cast<unsigned>(keys.size())),
        ORZA_OK);
    return results.Read();
  }

  ORZALibraryHandle library_ = 0;
  std::string printed_;
};
TYPED_TEST_SUITE(Interface, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

TYPED_TEST(Interface, BasicTableRoundTrip) {
  const ORZATableHandle table = this->Create(ORZA_TABLE_BASIC, 1000);
  ASSERT_NE(table, 0u);
  std::vector<unsigned> keys(1000), values(1000);
  // The keys run 7, 38, 69 up to 999 * 31 + 7 = 30976, all distinct, and each value is its key's
  // position, so a swapped answer shows.
  for (unsigned i = 0; i < 1000; ++i) keys[i] = i * 31 + 7, values[i] = i;
  ASSERT_EQ(this->Insert(table, keys, values), ORZA_OK);
  EXPECT_EQ(this->Retrieve(table, keys), values);
  // Keys 8 and 9 fall between the stored keys 7 and 38, so both must miss.
  EXPECT_EQ(this->Retrieve(table, {8, 9}), std::vector<unsigned>(2, ORZA_HASH_KEY_NOT_FOUND));
  EXPECT_EQ(ORZA_HASH_KEY_NOT_FOUND, 0xFFFFFFFFu);
  EXPECT_EQ(orzaDestroyHashTable(this->library_, table), ORZA_OK);
}

TYPED_TEST(Interface, TwoInsertsLeaveExactlyTheSecond) {
  const ORZATableHandle table = this->Create(ORZA_TABLE_BASIC, 10);
  ASSERT_EQ(this->Insert(table, {1, 2}, {10, 20}), ORZA_OK);
  ASSERT_EQ(this->Insert(table, {2, 3}, {21, 31}), ORZA_OK);
  // A second insert replaces the first build instead of adding to it: key 1 is gone and key 2
  // answers 21, not 20.
  EXPECT_EQ(this->Retrieve(table, {1, 2, 3}),
            (std::vector<unsigned>{ORZA_HASH_KEY_NOT_FOUND, 21, 31}));
  EXPECT_EQ(orzaDestroyHashTable(0, table), ORZA_OK) << "the library argument is not used";
}

TYPED_TEST(Interface, AFailedBuildLeavesAUsableHandle) {
  const ORZATableHandle table = this->Create(ORZA_TABLE_BASIC, 10);
  // Six copies of one key can't fit, since a key has only five places it may be stored in. No
  // rebuild can help, so this failure is certain and doesn't depend on the hash functions drawn.
  EXPECT_EQ(this->Insert(table, std::vector<unsigned>(6, 5), std::vector<unsigned>(6, 1)),
            ORZA_ERROR_FAILED);
  EXPECT_EQ(this->printed_, "!!! Completely failed to build\n");
  // The same key builds once it comes as a single copy, which shows that the failure belonged to
  // the batch and not to the handle.
  ASSERT_EQ(this->Insert(table, {5}, {1}), ORZA_OK);
  EXPECT_EQ(this->Retrieve(table, {5}), std::vector<unsigned>{1});
  EXPECT_EQ(orzaDestroyHashTable(this->library_, table), ORZA_OK);
}

TYPED_TEST(Interface, TheReservedKeyIsRefusedAndNothingIsLost) {
  const ORZATableHandle table = this->Create(ORZA_TABLE_BASIC, 10);
  ASSERT_EQ(this->Insert(table, {1}, {10}), ORZA_OK);
  EXPECT_EQ(this->Insert(table, {2, 0xFFFFFFFFu}, {20, 30}), ORZA_ERROR_FAILED);
  EXPECT_THAT(this->printed_, testing::HasSubstr(orza_test::ReservedKeyRefusal<TypeParam>()));
  // The batch is refused whole: key 2 was valid but came with the reserved key, so it isn't
  // stored, while key 1 of the earlier build still answers.
  EXPECT_EQ(this->Retrieve(table, {1, 2}), (std::vector<unsigned>{10, ORZA_HASH_KEY_NOT_FOUND}));
  EXPECT_EQ(orzaDestroyHashTable(this->library_, table), ORZA_OK);
}

TYPED_TEST(Interface, KindsOutsideTheOfferedOnesAreUnsupported) {
  for (unsigned type : {3u, 7u, 0xFFFFFFFFu}) {
#if ORZA_BACKEND_HOST
    // The count of device bytes exists only on the host backend, so only there can the test show
    // that a refused creation keeps no memory.
    const std::size_t before = orza_host::device_bytes_in_use();
#endif
    const ORZAHashTableConfig config{static_cast<ORZAHashTableType>(type), 100, 1.25f};
    // A marker that differs from 0, so the check below notices a refusal that clears the output as
    // well as one that writes a handle.
    ORZATableHandle table = 12345;
    EXPECT_EQ(TestFixture::Family::Create(this->library_, &table, &config), ORZA_ERROR_UNSUPPORTED)
        << type;
    EXPECT_EQ(table, 12345u);
#if ORZA_BACKEND_HOST
    EXPECT_EQ(orza_host::device_bytes_in_use(), before);
#endif
  }
}

TYPED_TEST(Interface, RefusedSizingGivesNoHandleAndKeepsNothing) {
  // NaN makes every ordered comparison false, so a plain "less than the minimum" check would let
  // it through. Infinity passes any lower bound, but gives no usable slot count.
  const float space_usages[] = {1.02f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity()};
  for (float space_usage : space_usages) {
#if ORZA_BACKEND_HOST
    const std::size_t before = orza_host::device_bytes_in_use();
#endif
    const ORZAHashTableConfig config{ORZA_TABLE_BASIC, 100, space_usage};
    ORZATableHandle table = 12345;
    // gtest allows one capture of standard output at a time, so each turn must end its own with
    // GetCapturedStdout before the next one starts.
    testing::internal::CaptureStdout();
    EXPECT_EQ(TestFixture::Family::Create(this->library_, &table, &config), ORZA_ERROR_FAILED)
        << space_usage;
    EXPECT_NE(testing::internal::GetCapturedStdout(), "") << "the table says why";
    EXPECT_EQ(table, 12345u);
#if ORZA_BACKEND_HOST
    EXPECT_EQ(orza_host::device_bytes_in_use(), before);
#endif
  }
}

TYPED_TEST(Interface, GettersRefuseABasicTableAndLeaveTheirOutputs) {
  const ORZATableHandle table = this->Create(ORZA_TABLE_BASIC, 10);
  unsigned size = 77;
  // The address of a local variable serves as the marker for the pointer output: a getter that set
  // it to null or to device memory would be noticed.
  unsigned marker = 0;
  unsigned* values = &marker;
  EXPECT_EQ(orzaMultivalueHashGetValuesSize(table, &size), ORZA_ERROR_UNSUPPORTED);
  EXPECT_EQ(orzaMultivalueHashGetAllValues(table, &values), ORZA_ERROR_UNSUPPORTED);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(values, &marker);
  EXPECT_EQ(orzaDestroyHashTable(this->library_, table), ORZA_OK);
}

TYPED_TEST(Interface, UnknownDestroyedAndZeroHandlesAreRefused) {
  const ORZATableHandle destroyed = this->Create(ORZA_TABLE_BASIC, 10);
  ASSERT_EQ(orzaDestroyHashTable(this->library_, destroyed), ORZA_OK);
  // The buffers are real and longer than the count of 1 passed below, so the handle is the only
  // thing wrong with these calls.
  DeviceBuffer<TypeParam> keys(4);
  DeviceBuffer<unsigned> buffer(4);
  unsigned size = 5;
  unsigned* values = nullptr;
  for (ORZATableHandle handle : {0u, destroyed, 0xDEADBEEFu, 1u}) {
    EXPECT_EQ(TestFixture::Family::Insert(handle, keys.get(), buffer.get(), 1),
              ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(TestFixture::Family::Retrieve(handle, keys.get(), buffer.get(), 1),
              ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(orzaMultivalueHashGetValuesSize(handle, &size), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(orzaMultivalueHashGetAllValues(handle, &values), ORZA_ERROR_INVALID_HANDLE);
    // For the handle in `destroyed` this is a second destruction, which must be reported as an
    // error and not accepted silently.
    EXPECT_EQ(orzaDestroyHashTable(this->library_, handle), ORZA_ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(values, nullptr);
}

TYPED_TEST(Interface, HandlesAreNotReissuedSoonAfterDestruction) {
  std::set<ORZATableHandle> issued;
  for (int i = 0; i < 500; ++i) {
    const ORZATableHandle table = this->Create(ORZA_TABLE_BASIC, 1);
    // insert().second is false when the set already holds the handle. Each table is destroyed
    // before the next is created, so a scheme that handed out a freed handle again at once would
    // fail on the second turn.
    EXPECT_TRUE(issued.insert(table).second) << "handle " << table << " came back";
    ASSERT_EQ(orzaDestroyHashTable(this->library_, table), ORZA_OK);
  }
}

TYPED_TEST(Interface, NullOutputsAndUnknownLibrariesAreRefused) {
  const ORZAHashTableConfig config{ORZA_TABLE_BASIC, 10, 1.25f};
  ORZATableHandle table = 0;
  EXPECT_EQ(TestFixture::Family::Create(this->library_, nullptr, &config),
            ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(TestFixture::Family::Create(this->library_, &table, nullptr),
            ORZA_ERROR_INVALID_HANDLE);
  // The number after the live library's handle stands for a library that was never issued.
  EXPECT_EQ(TestFixture::Family::Create(this->library_ + 1, &table, &config),
            ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(TestFixture::Family::Create(0, &table, &config), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(table, 0u);
}

#if ORZA_BACKEND_HOST
TEST(InterfaceCapability, ADeviceBelowCapability2RefusesEveryKindFirst) {
  orza_host::set_compute_capability(1, 3);
  ORZALibraryHandle old_device = 0;
  ASSERT_EQ(orzaCreate(&old_device), ORZA_OK);
  // The capability is raised again before any table is asked for, so the refusals below show that
  // the library goes by the device as it was when orzaCreate ran. Setting 1.3 must therefore come
  // before that call.
  orza_host::set_compute_capability(8, 0);
  for (unsigned type : {0u, 1u, 2u, 3u, 7u}) {
    // The size and space usage are ones that a basic table accepts elsewhere in these tests, so
    // they can't be the cause of a refusal.
    const ORZAHashTableConfig config{static_cast<ORZAHashTableType>(type), 10, 1.25f};
    ORZATableHandle table = 99;
    EXPECT_EQ(orzaHashTable(old_device, &table, &config), ORZA_ERROR_UNSUPPORTED) << type;
    EXPECT_EQ(orzaHash64Table(old_device, &table, &config), ORZA_ERROR_UNSUPPORTED) << type;
    EXPECT_EQ(table, 99u);
  }
  EXPECT_EQ(orzaDestroy(old_device), ORZA_OK);
}
#endif

}  // namespace
