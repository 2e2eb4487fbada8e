// What would go wrong on a first GPU run and that the host runtime's strict mode now shows: each
// case runs through the exported functions in a child under ORZA_HOST_STRICT=1 (queued
// default-stream work, frees that do not wait, two devices), or checks a refusal that a GPU
// needs and a CPU would not.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"
#include "support/quiet_insert.h"
#include "support/strict_runtime.h"

namespace {

using orza_test::DeviceBuffer;
using orza_test::InsertQuietly;

class GpuReadiness : public testing::Test {
 protected:
  static ORZALibraryHandle Library() {
    ORZALibraryHandle library = 0;
    EXPECT_EQ(orzaCreate(&library), ORZA_OK);
    return library;
  }
  static ORZATableHandle Create(ORZALibraryHandle library, ORZAHashTableType kind,
                                unsigned entries) {
    const ORZAHashTableConfig config{kind, entries, 1.5f};
    ORZATableHandle table = 0;
    EXPECT_EQ(orzaHashTable(library, &table, &config), ORZA_OK);
    return table;
  }
  // Keys 0..n-1 each `copies` times, in a scattered order.
  static std::vector<unsigned> Repeated(unsigned n, unsigned copies) {
    std::vector<unsigned> keys;
    for (unsigned c = 0; c < copies; ++c)
      for (unsigned i = 0; i < n; ++i) keys.push_back((i * 7919u + c) % n * 3u + 1u);
    return keys;
  }
};

// A build returns with its work done: a lookup and a copy of the distinct keys on a non-blocking
// stream (every PyTorch side stream), which does not wait for the default stream, see the whole
// table, and so does a lookup right after the table was made.
TEST_F(GpuReadiness, BuildsAndCreationsAreCompleteWhenTheyReturn) {
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    const ORZALibraryHandle library = Library();
    cudaStream_t side = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&side, cudaStreamNonBlocking), cudaSuccess);
    const std::vector<unsigned> keys = Repeated(5000, 3);
    const auto n = static_cast<unsigned>(keys.size());
    const ORZATableHandle table = Create(library, ORZA_TABLE_COMPACTING, n);
    DeviceBuffer<unsigned> queries(keys), results(n);

    ASSERT_EQ(orzaHashRetrieveAsync(table, queries.get(), results.get(), n, side), ORZA_OK);
    std::vector<unsigned> answers(n, 0);
    ASSERT_EQ(cudaMemcpyAsync(answers.data(), results.get(), n * sizeof(unsigned),
                              cudaMemcpyDeviceToHost, side),
              cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(side), cudaSuccess);
    EXPECT_EQ(answers, std::vector<unsigned>(n, ORZA_HASH_KEY_NOT_FOUND)) << "before any build";

    ASSERT_EQ(InsertQuietly(table, keys, keys), ORZA_OK);
    unsigned distinct = 0;
    unsigned* distinct_keys = nullptr;
    ASSERT_EQ(orzaHashGetKeysSize(table, &distinct), ORZA_OK);
    ASSERT_EQ(orzaHashGetAllKeys(table, &distinct_keys), ORZA_OK);
    ASSERT_EQ(distinct, 5000u);
    std::vector<unsigned> listed(distinct, 0);
    ASSERT_EQ(orzaHashRetrieveAsync(table, queries.get(), results.get(), n, side), ORZA_OK);
    ASSERT_EQ(cudaMemcpyAsync(answers.data(), results.get(), n * sizeof(unsigned),
                              cudaMemcpyDeviceToHost, side),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(listed.data(), distinct_keys, distinct * sizeof(unsigned),
                              cudaMemcpyDeviceToHost, side),
              cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(side), cudaSuccess);
    for (unsigned i = 0; i < n; ++i) {
      ASSERT_LT(answers[i], distinct) << "key " << keys[i];
      ASSERT_EQ(listed[answers[i]], keys[i]) << "the key at its dense index";
    }
    EXPECT_EQ(cudaStreamDestroy(side), cudaSuccess);
    EXPECT_EQ(orzaDestroyHashTable(library, table), ORZA_OK);
    EXPECT_EQ(orzaDestroy(library), ORZA_OK);
  });
}

// Nothing is freed while work queued on the default stream still uses it: the sort's scratch
// after the sort, a build's scratch, a table's slots after its lookups, a plan after its sort.
TEST_F(GpuReadiness, NothingIsFreedWhileQueuedWorkStillUsesIt) {
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    const ORZALibraryHandle library = Library();
    for (ORZAHashTableType kind :
         {ORZA_TABLE_BASIC, ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE}) {
      const std::vector<unsigned> keys = Repeated(3000, kind == ORZA_TABLE_BASIC ? 1 : 4);
      const auto n = static_cast<unsigned>(keys.size());
      const ORZATableHandle table = Create(library, kind, n);
      ASSERT_EQ(InsertQuietly(table, keys, keys), ORZA_OK);
      ASSERT_EQ(InsertQuietly(table, keys, keys), ORZA_OK);  // the second build frees the first's
      DeviceBuffer<unsigned> queries(keys), results(n * 2);
      ASSERT_EQ(orzaHashRetrieve(table, queries.get(), results.get(), n), ORZA_OK);
      EXPECT_EQ(orzaDestroyHashTable(library, table), ORZA_OK);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    }
    const ORZAPlanConfig sort_config{ORZA_SORT_RADIX, ORZA_ADD, ORZA_UINT,
                                     ORZA_OPTION_KEY_VALUE_PAIRS};
    ORZAPlanHandle plan = 0;
    ASSERT_EQ(orzaPlan(library, &plan, sort_config, 100000, 1, 0), ORZA_OK);
    DeviceBuffer<unsigned> sort_keys(Repeated(100000, 1)), sort_values(Repeated(100000, 1));
    ASSERT_EQ(orzaSort(plan, sort_keys.get(), sort_values.get(), 100000), ORZA_OK);
    EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(orzaDestroy(library), ORZA_OK);
  });
}

// A table made on device 1 and called from a thread whose device is 0 runs on device 1 (the
// thread's device is given back afterwards); arrays of another device are refused.
TEST_F(GpuReadiness, ATableRunsOnItsOwnDeviceWhateverTheCallersIs) {
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    const ORZALibraryHandle library = Library();
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    const std::vector<unsigned> keys = {5, 6, 7};
    const ORZATableHandle table = Create(library, ORZA_TABLE_BASIC, 3);
    ASSERT_EQ(InsertQuietly(table, keys, {50, 60, 70}), ORZA_OK);
    DeviceBuffer<unsigned> queries(keys), results(3);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    DeviceBuffer<unsigned> device0_queries(keys);
    std::thread caller([&] {
      EXPECT_EQ(orzaHashRetrieve(table, queries.get(), results.get(), 3), ORZA_OK);
      int device = -1;
      EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
      EXPECT_EQ(device, 0);
      testing::internal::CaptureStdout();
      EXPECT_EQ(orzaHashRetrieve(table, device0_queries.get(), results.get(), 3),
                ORZA_ERROR_INVALID_ARGUMENT);
      EXPECT_NE(testing::internal::GetCapturedStdout().find("memory of device 0"),
                std::string::npos);
    });
    caller.join();
    EXPECT_EQ(results.read(), (std::vector<unsigned>{50, 60, 70}));
    EXPECT_EQ(orzaDestroyHashTable(library, table), ORZA_OK);
    EXPECT_EQ(orzaDestroy(library), ORZA_OK);
  });
}

// A multivalue table's results are pairs of words, stored 8 bytes at a time: an array that is
// only 4-byte aligned is a misaligned-address fault on a GPU, and is refused (x86 would not tell).
TEST_F(GpuReadiness, MisalignedResultArraysAreRefused) {
  const ORZALibraryHandle library = Library();
  const ORZATableHandle table = Create(library, ORZA_TABLE_MULTIVALUE, 4);
  ASSERT_EQ(InsertQuietly(table, {1, 1, 2, 3}, {10, 11, 20, 30}), ORZA_OK);
  DeviceBuffer<unsigned> queries(std::vector<unsigned>{1, 2}), words(5);
  ASSERT_EQ(cudaMemset(words.get(), 0, 5 * sizeof(unsigned)), cudaSuccess);
  auto* misaligned = reinterpret_cast<uint2*>(words.get() + 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(orzaHashRetrieve(table, queries.get(), misaligned, 2), ORZA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(orzaHashRetrieveAsync(table, queries.get(), misaligned, 2, nullptr),
            ORZA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(orzaHashRetrieve(
                table,
                reinterpret_cast<const unsigned*>(reinterpret_cast<const char*>(queries.get()) + 2),
                reinterpret_cast<uint2*>(words.get()), 1),
            ORZA_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("is not aligned to its 8-byte elements"),
            std::string::npos);
  ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  EXPECT_EQ(words.read(), std::vector<unsigned>(5, 0u)) << "nothing was written";
  EXPECT_EQ(orzaDestroyHashTable(library, table), ORZA_OK);
  EXPECT_EQ(orzaDestroy(library), ORZA_OK);
}

}  // namespace
