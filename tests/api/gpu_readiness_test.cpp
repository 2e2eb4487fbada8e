// What would go wrong on a first GPU run and that the host runtime's strict mode now shows: each
// case runs through the exported functions in a child under ORZA_HOST_STRICT=1 (queued
// default-stream work, frees that do not wait, two devices), or checks a refusal that a GPU
// needs and a CPU would not. For tables of both key widths.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"
#include "support/family_insert.h"
#include "support/key_family.h"
#include "support/registered_host_buffer.h"
#include "support/strict_runtime.h"

namespace {

using orza_test::DeviceBuffer;
using orza_test::KeysOfWidth;
using orza_test::RegisteredHostBuffer;

// The tests are written with 32-bit keys; the tables of 64-bit keys get the keys that stand for
// them (KeyOfWidth).
template <class Key>
class GpuReadiness : public testing::Test {
 protected:
  using Family = orza_test::KeyFamily<Key>;

  static ORZALibraryHandle Library() {
    ORZALibraryHandle library = 0;
    EXPECT_EQ(orzaCreate(&library), ORZA_OK);
    return library;
  }
  static ORZATableHandle Create(ORZALibraryHandle library, ORZAHashTableType kind,
                                unsigned entries) {
    const ORZAHashTableConfig config{kind, entries, 1.5f};
    ORZATableHandle table = 0;
    EXPECT_EQ(Family::Create(library, &table, &config), ORZA_OK);
    return table;
  }
  // A build from host vectors, with its progress lines kept off the test's output.
  static ORZAResult InsertQuietly(ORZATableHandle table, const std::vector<unsigned>& keys,
                                  const std::vector<unsigned>& values) {
    return orza_test::InsertCapturingAsWidth<Key>(table, keys, values);
  }
  // Keys 0..n-1 each `copies` times, in a scattered order.
  static std::vector<unsigned> Repeated(unsigned n, unsigned copies) {
    std::vector<unsigned> keys;
    for (unsigned c = 0; c < copies; ++c)
      for (unsigned i = 0; i < n; ++i) keys.push_back((i * 7919u + c) % n * 3u + 1u);
    return keys;
  }
};
TYPED_TEST_SUITE(GpuReadiness, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

// A build returns with its work done: a lookup and a copy of the distinct keys on a non-blocking
// stream (every PyTorch side stream), which does not wait for the default stream, see the whole
// table, and so does a lookup right after the table was made.
TYPED_TEST(GpuReadiness, BuildsAndCreationsAreCompleteWhenTheyReturn) {
  using Key = TypeParam;
  using Width = typename TestFixture::Family;
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    const ORZALibraryHandle library = TestFixture::Library();
    cudaStream_t side = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&side, cudaStreamNonBlocking), cudaSuccess);
    const std::vector<unsigned> keys = TestFixture::Repeated(5000, 3);
    const std::vector<Key> wide_keys = KeysOfWidth<Key>(keys);
    const auto n = static_cast<unsigned>(keys.size());
    const ORZATableHandle table = TestFixture::Create(library, ORZA_TABLE_COMPACTING, n);
    DeviceBuffer<Key> queries(wide_keys);
    DeviceBuffer<unsigned> results(n);

    ASSERT_EQ(Width::RetrieveAsync(table, queries.get(), results.get(), n, side), ORZA_OK);
    std::vector<unsigned> answers(n, 0);
    ASSERT_EQ(cudaMemcpyAsync(answers.data(), results.get(), n * sizeof(unsigned),
                              cudaMemcpyDeviceToHost, side),
              cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(side), cudaSuccess);
    EXPECT_EQ(answers, std::vector<unsigned>(n, ORZA_HASH_KEY_NOT_FOUND)) << "before any build";

    ASSERT_EQ(TestFixture::InsertQuietly(table, keys, keys), ORZA_OK);
    unsigned distinct = 0;
    Key* distinct_keys = nullptr;
    ASSERT_EQ(orzaHashGetKeysSize(table, &distinct), ORZA_OK);
    ASSERT_EQ(Width::AllKeys(table, &distinct_keys), ORZA_OK);
    ASSERT_EQ(distinct, 5000u);
    std::vector<Key> listed(distinct, 0);
    ASSERT_EQ(Width::RetrieveAsync(table, queries.get(), results.get(), n, side), ORZA_OK);
    ASSERT_EQ(cudaMemcpyAsync(answers.data(), results.get(), n * sizeof(unsigned),
                              cudaMemcpyDeviceToHost, side),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(listed.data(), distinct_keys, distinct * sizeof(Key),
                              cudaMemcpyDeviceToHost, side),
              cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(side), cudaSuccess);
    for (unsigned i = 0; i < n; ++i) {
      ASSERT_LT(answers[i], distinct) << "key " << keys[i];
      ASSERT_EQ(listed[answers[i]], wide_keys[i]) << "the key at its dense index";
    }
    EXPECT_EQ(cudaStreamDestroy(side), cudaSuccess);
    EXPECT_EQ(orzaDestroyHashTable(library, table), ORZA_OK);
    EXPECT_EQ(orzaDestroy(library), ORZA_OK);
  });
}

// Nothing is freed while work queued on the default stream still uses it: the sort's scratch
// after the sort, a build's scratch, a table's slots after its lookups, a plan after its sort.
TYPED_TEST(GpuReadiness, NothingIsFreedWhileQueuedWorkStillUsesIt) {
  using Key = TypeParam;
  using Width = typename TestFixture::Family;
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    const ORZALibraryHandle library = TestFixture::Library();
    for (ORZAHashTableType kind :
         {ORZA_TABLE_BASIC, ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE}) {
      const std::vector<unsigned> keys =
          TestFixture::Repeated(3000, kind == ORZA_TABLE_BASIC ? 1 : 4);
      const auto n = static_cast<unsigned>(keys.size());
      const ORZATableHandle table = TestFixture::Create(library, kind, n);
      ASSERT_EQ(TestFixture::InsertQuietly(table, keys, keys), ORZA_OK);
      // The second build frees the first's.
      ASSERT_EQ(TestFixture::InsertQuietly(table, keys, keys), ORZA_OK);
      DeviceBuffer<Key> queries(KeysOfWidth<Key>(keys));
      DeviceBuffer<unsigned> results(n * 2);
      ASSERT_EQ(Width::Retrieve(table, queries.get(), results.get(), n), ORZA_OK);
      EXPECT_EQ(orzaDestroyHashTable(library, table), ORZA_OK);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    }
    const ORZAPlanConfig sort_config{ORZA_SORT_RADIX, ORZA_ADD, ORZA_UINT,
                                     ORZA_OPTION_KEY_VALUE_PAIRS};
    ORZAPlanHandle plan = 0;
    ASSERT_EQ(orzaPlan(library, &plan, sort_config, 100000, 1, 0), ORZA_OK);
    DeviceBuffer<unsigned> sort_keys(TestFixture::Repeated(100000, 1)),
        sort_values(TestFixture::Repeated(100000, 1));
    ASSERT_EQ(orzaSort(plan, sort_keys.get(), sort_values.get(), 100000), ORZA_OK);
    EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(orzaDestroy(library), ORZA_OK);
  });
}

// A table made on device 1 and called from a thread whose device is 0 runs on device 1 (the
// thread's device is given back afterwards); arrays of another device are refused.
TYPED_TEST(GpuReadiness, ATableRunsOnItsOwnDeviceWhateverTheCallersIs) {
  using Key = TypeParam;
  using Width = typename TestFixture::Family;
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    const ORZALibraryHandle library = TestFixture::Library();
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    const std::vector<Key> keys = KeysOfWidth<Key>({5, 6, 7});
    const ORZATableHandle table = TestFixture::Create(library, ORZA_TABLE_BASIC, 3);
    ASSERT_EQ(TestFixture::InsertQuietly(table, {5, 6, 7}, {50, 60, 70}), ORZA_OK);
    DeviceBuffer<Key> queries(keys);
    DeviceBuffer<unsigned> results(3);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    DeviceBuffer<Key> device0_queries(keys);
    std::thread caller([&] {
      EXPECT_EQ(Width::Retrieve(table, queries.get(), results.get(), 3), ORZA_OK);
      int device = -1;
      EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
      EXPECT_EQ(device, 0);
      testing::internal::CaptureStdout();
      EXPECT_EQ(Width::Retrieve(table, device0_queries.get(), results.get(), 3),
                ORZA_ERROR_INVALID_ARGUMENT);
      EXPECT_NE(testing::internal::GetCapturedStdout().find("memory of device 0"),
                std::string::npos);
    });
    caller.join();
    EXPECT_EQ(results.Read(), (std::vector<unsigned>{50, 60, 70}));
    EXPECT_EQ(orzaDestroyHashTable(library, table), ORZA_OK);
    EXPECT_EQ(orzaDestroy(library), ORZA_OK);
  });
}

// A multivalue table's results are pairs of words, stored 8 bytes at a time, and 64-bit keys are
// read 8 bytes at a time: an array that is only 4-byte aligned is a misaligned-address fault on a
// GPU, and is refused (x86 would not tell).
TYPED_TEST(GpuReadiness, MisalignedArraysAreRefused) {
  using Key = TypeParam;
  using Width = typename TestFixture::Family;
  const ORZALibraryHandle library = TestFixture::Library();
  const ORZATableHandle table = TestFixture::Create(library, ORZA_TABLE_MULTIVALUE, 4);
  ASSERT_EQ(TestFixture::InsertQuietly(table, {1, 1, 2, 3}, {10, 11, 20, 30}), ORZA_OK);
  DeviceBuffer<Key> queries(KeysOfWidth<Key>({1, 2}));
  DeviceBuffer<unsigned> words(5);
  ASSERT_EQ(cudaMemset(words.get(), 0, 5 * sizeof(unsigned)), cudaSuccess);
  auto* misaligned = reinterpret_cast<uint2*>(words.get() + 1);
  // Keys that start half a key (32-bit keys: half a result word) past an aligned address.
  const auto* misaligned_keys =
      reinterpret_cast<const Key*>(reinterpret_cast<const char*>(queries.get()) + sizeof(Key) / 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Width::Retrieve(table, queries.get(), misaligned, 2), ORZA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(Width::RetrieveAsync(table, queries.get(), misaligned, 2, nullptr),
            ORZA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(Width::Retrieve(table, misaligned_keys, reinterpret_cast<uint2*>(words.get()), 1),
            ORZA_ERROR_INVALID_ARGUMENT);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("is not aligned to its 8-byte elements"), std::string::npos) << printed;
  if constexpr (sizeof(Key) == 8) {
    // A build reads its keys 8 bytes at a time too; the table keeps what it held.
    DeviceBuffer<unsigned> values(std::vector<unsigned>{7});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Width::Insert(table, misaligned_keys, values.get(), 1), ORZA_ERROR_INVALID_ARGUMENT);
    const std::string refusal = testing::internal::GetCapturedStdout();
    EXPECT_NE(refusal.find("keys is not aligned to its 8-byte elements"), std::string::npos)
        << refusal;
    unsigned value_count = 0;
    EXPECT_EQ(orzaMultivalueHashGetValuesSize(table, &value_count), ORZA_OK);
    EXPECT_EQ(value_count, 4u);
  }
  ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  EXPECT_EQ(words.Read(), std::vector<unsigned>(5, 0u)) << "nothing was written";
  EXPECT_EQ(orzaDestroyHashTable(library, table), ORZA_OK);
  EXPECT_EQ(orzaDestroy(library), ORZA_OK);
}

// Registered host memory is used at its device address, for every kind of table: the array
// checks take that address and refuse the host address where the two differ (a kernel given it
// would fault on a GPU that cannot use host pointers), and refuse ordinary pageable memory,
// which a GPU may or may not be able to read (HMM, ATS). Run in the process's own mode and in a
// strict child, where the two addresses differ.
template <class Key>
void ExpectRegisteredMemoryIsUsedAtItsDeviceAddress() {
  using Family = orza_test::KeyFamily<Key>;
  ORZALibraryHandle library = 0;
  ASSERT_EQ(orzaCreate(&library), ORZA_OK);
  for (ORZAHashTableType kind : {ORZA_TABLE_BASIC, ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE}) {
    SCOPED_TRACE(kind);
    std::vector<unsigned> keys;
    const unsigned copies = kind == ORZA_TABLE_BASIC ? 1 : 3;
    for (unsigned c = 0; c < copies; ++c)
      for (unsigned i = 0; i < 2000; ++i) keys.push_back(i * 7u + 1u);
    const auto n = static_cast<unsigned>(keys.size());
    RegisteredHostBuffer<Key> registered_keys(KeysOfWidth<Key>(keys));
    RegisteredHostBuffer<unsigned> registered_values(keys),
        results(std::vector<unsigned>(2 * n, 0));
    const bool same_address = registered_keys.host() == registered_keys.device();
    const ORZAHashTableConfig config{kind, n, 1.5f};
    ORZATableHandle table = 0;
    ASSERT_EQ(Family::Create(library, &table, &config), ORZA_OK);

    testing::internal::CaptureStdout();
    const ORZAResult at_host_address =
        Family::Insert(table, registered_keys.host(), registered_values.host(), n);
    const std::string lines = testing::internal::GetCapturedStdout();
    if (same_address) {
      EXPECT_EQ(at_host_address, ORZA_OK);
    } else {
      EXPECT_EQ(at_host_address, ORZA_ERROR_INVALID_ARGUMENT);
      EXPECT_NE(lines.find("keys is not in device memory"), std::string::npos) << lines;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(Family::Insert(table, registered_keys.device(), registered_values.device(), n),
              ORZA_OK);
    testing::internal::GetCapturedStdout();

    std::vector<Key> pageable = KeysOfWidth<Key>(keys);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Family::Retrieve(table, pageable.data(), results.device(), n),
              ORZA_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(Family::Retrieve(table, registered_keys.device(), results.host(), n),
              same_address ? ORZA_OK : ORZA_ERROR_INVALID_ARGUMENT);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Family::Retrieve(table, registered_keys.device(), results.device(), n), ORZA_OK);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned> answers = results.read();
    std::map<unsigned, unsigned> index_of_key;
    for (unsigned i = 0; i < n; ++i) {
      if (kind == ORZA_TABLE_BASIC) {
        ASSERT_EQ(answers[i], keys[i]) << "the value stored with key " << keys[i];
      } else if (kind == ORZA_TABLE_COMPACTING) {
        ASSERT_LT(answers[i], 2000u);
        const auto [it, first] = index_of_key.emplace(keys[i], answers[i]);
        ASSERT_EQ(it->second, answers[i]) << "one dense index per key";
      } else {
        ASSERT_EQ(answers[2 * i + 1], copies) << "the values of key " << keys[i];
      }
    }
    EXPECT_EQ(orzaDestroyHashTable(library, table), ORZA_OK);
  }
  EXPECT_EQ(orzaDestroy(library), ORZA_OK);
}

TYPED_TEST(GpuReadiness, RegisteredHostMemoryIsUsedAtItsDeviceAddress) {
  ExpectRegisteredMemoryIsUsedAtItsDeviceAddress<TypeParam>();
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    RegisteredHostBuffer<unsigned> probe(std::vector<unsigned>(4, 0));
    ASSERT_NE(probe.host(), probe.device()) << "the strict runtime's registrations";
    ExpectRegisteredMemoryIsUsedAtItsDeviceAddress<TypeParam>();
  });
}

}  // namespace
