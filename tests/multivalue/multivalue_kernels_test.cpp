// The multivalue kernels through their launchers: the reduction of sorted keys to records at
// sizes around block edges, empty launches, the instance chosen for odd function counts, and the
// message of a refused launch.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/error_check.h"
#include "hash_multivalue/multivalue_hash_table.h"
#include "hash_multivalue/multivalue_launchers.h"
#include "multivalue/multivalue_reference.h"
#include "orza32.h"
#include "support/device_buffer.h"
#include "support/launch_log.h"

namespace Kesto::CuckooHashing {
namespace {

using orza_test::DeviceBuffer;
using orza_test::Record;
using orza_test::ToRecords;

// Sorted keys in runs of random length (1 to 5).
std::vector<unsigned> SortedKeysInRuns(unsigned n, unsigned seed) {
  // Each run's key exceeds the previous one by at least 1, so neighbouring runs never merge. Even
  // 100000 runs of step 1000 stay far below the 32-bit limit.
  std::mt19937 random(seed);
  std::vector<unsigned> keys;
  unsigned key = 3;
  while (keys.size() < n) {
    key += 1 + random() % 1000;
    // The last run is cut to what is left, so the result has exactly n keys.
    const unsigned length = std::min<unsigned>(1 + random() % 5, n - keys.size());
    keys.insert(keys.end(), length, key);
  }
  return keys;
}

// Computes flags, distinct keys and runs on the host, then feeds the same keys through the
// launchers in build order and compares after the steps. For keys {4, 4, 9} the flags are {1, 0,
// 1}, the distinct keys {4, 9} and the runs (0, 2) and (2, 1).
TEST(MultivalueReduction, SortedKeysBecomeOneRecordPerRun) {
  for (unsigned n : {1u, 2u, 63u, 64u, 65u, 1000u, 100000u}) {
    const std::vector<unsigned> keys = SortedKeysInRuns(n, n);
    std::vector<unsigned> flags(n), distinct;
    std::vector<Record> runs;
    for (unsigned i = 0; i < n; ++i) {
      // Position 0 is flagged unconditionally, which also guarantees that a run exists before its
      // count is raised below.
      flags[i] = i == 0 || keys[i] != keys[i - 1];
      if (flags[i]) distinct.push_back(keys[i]), runs.emplace_back(i, 0);
      ++runs.back().second;
    }
    const auto distinct_count = static_cast<unsigned>(distinct.size());

    DeviceBuffer<unsigned> device_keys(keys), device_flags(n);
    LaunchCheckIfUnique(device_keys.get(), device_flags.get(), n);
    ASSERT_EQ(device_flags.Read(), flags) << n;

    std::vector<unsigned> offsets(n);
    // The inclusive sum at a flagged position is the run's rank counted from 1: flags {1, 0, 1}
    // sum to {1, 1, 2}, so key 9 belongs at index 1 of the compacted arrays.
    std::inclusive_scan(flags.begin(), flags.end(), offsets.begin());
    DeviceBuffer<unsigned> device_offsets(offsets), device_distinct(distinct_count);
    DeviceBuffer<uint2> device_runs(distinct_count);
    LaunchCompactKeys(device_keys.get(), device_flags.get(), device_offsets.get(),
                      device_runs.get(), device_distinct.get(), n);
    // Must follow LaunchCompactKeys, which fills the runs it works on. The last run has no
    // successor to mark its end, so n is passed as well: starts 0 and 2 with n = 3 mean lengths 2
    // and 1.
    LaunchCountValues(device_runs.get(), n, distinct_count);
    EXPECT_EQ(device_distinct.Read(), distinct) << n;
    EXPECT_EQ(ToRecords(device_runs.Read()), runs) << n;

    std::vector<unsigned> indices(distinct_count);
    std::iota(indices.begin(), indices.end(), 0u);
    DeviceBuffer<unsigned> device_indices(distinct_count);
    LaunchPrepareIndices(distinct_count, device_indices.get());
    EXPECT_EQ(device_indices.Read(), indices) << n;
  }
}

#if ORZA_BACKEND_HOST
// Null arrays are acceptable when the item count is 0: each launcher has to return before it
// starts a kernel or leaves an error behind. The retrieval gets a view of 10 slots at a null
// address, so it is the query count that must stop it.
TEST(MultivalueLaunchers, NoItemsLaunchNothing) {
  orza_test::LaunchLog log;
  LaunchCheckIfUnique(nullptr, nullptr, 0);
  LaunchCompactKeys(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  LaunchCountValues(nullptr, 0, 0);
  LaunchPrepareIndices(0, nullptr);
  LaunchMultivalueRetrieve(0, nullptr,
                           CuckooView<4, const unsigned long long>{nullptr, 10, {}, {}, 0}, nullptr,
                           nullptr);
  EXPECT_TRUE(log.names().empty());
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(MultivalueLaunchers, FunctionCountsOutside2To5RunTheFiveFunctionLookup) {
  ORZALibraryHandle library = 0;
  ASSERT_EQ(orzaCreate(&library), ORZA_OK);
  {
    // Lives in the inner block so that it is destroyed while its library instance still exists.
    MultivalueHashTable table;
    table.library_handle = library;
    // Built with five functions, so the expected records come from the regular five-function
    // lookup.
    ASSERT_TRUE(table.Initialize(4, 1.25f, 5));
    const std::vector<unsigned> keys{8, 9, 8, 8};
    DeviceBuffer<unsigned> device_keys(keys), device_values(std::vector<unsigned>{1, 2, 3, 4});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(table.Build(4, device_keys.get(), device_values.get()));
    testing::internal::GetCapturedStdout();

    const std::vector<unsigned> queries{9, 8, 7};
    DeviceBuffer<unsigned> device_queries(queries);
    DeviceBuffer<uint2> expected(3);
    table.RetrieveMulti(3, device_queries.get(), expected.get());
    for (unsigned functions : {0u, 1u, 6u, 100u}) {
      orza_test::LaunchLog log;
      DeviceBuffer<uint2> results(3);
      // Changes the count alone. The slots and constants remain those of a five-function table, so
      // the fallback lookup must find the same records.
      table.hash_function_count = functions;
      table.RetrieveMulti(3, device_queries.get(), results.get());
      EXPECT_EQ(ToRecords(results.Read()), ToRecords(expected.Read())) << functions;
      EXPECT_EQ(log.names(), std::vector<std::string>{"hash_retrieve_multi_sorted<5>"});
    }
    // The loop shows agreement between lookups; this pins the absent key 7 to (0, 0).
    EXPECT_EQ(ToRecords(expected.Read())[2], Record(0, 0));
  }
  EXPECT_EQ(orzaDestroy(library), ORZA_OK);
}

// A sticky fault ends the process with the launcher's message; a launch the device refused
// (too many resources) is reported to the caller as a DeviceFailure naming the same step.
TEST(MultivalueLaunchersDeathTest, AFaultEndsTheProcessAndARefusalThrowsWithItsMessage) {
  // Two words, so a launcher can be given w as input and w + 1 as a separate output.
  DeviceBuffer<unsigned> words(std::vector<unsigned>{1, 1});
  DeviceBuffer<uint2> runs(std::vector<uint2>{{0, 2}});
  struct Case {
    const char* message;
    void (*launch)(unsigned* words, uint2* runs);
  };
  // Each launcher is asked for at least one item: with none it would launch nothing, and the
  // injected fault would not be met.
  const Case cases[] = {
      {"Failed to check uniqueness", [](unsigned* w, uint2*) { LaunchCheckIfUnique(w, w + 1, 1); }},
      {"Failed to compact the arrays.",
       [](unsigned* w, uint2* r) { LaunchCompactKeys(w, w, w, r, w + 1, 1); }},
      {"Failed to count number of values for each key.",
       [](unsigned*, uint2* r) { LaunchCountValues(r, 2, 1); }},
      {"Failed to create index array.", [](unsigned* w, uint2*) { LaunchPrepareIndices(1, w); }},
      {"Retrieval failed.\n",
       [](unsigned* w, uint2* r) {
         LaunchMultivalueRetrieve(
             1, w, CuckooView<4, const unsigned long long>{nullptr, 1, {}, {}, 0}, r, r);
       }},
  };
  for (const Case& c : cases) {
    // The statement runs in a child process, so the fault armed there and the exit it causes leave
    // this process as it was. The pattern is anchored at both ends, so nothing else may be printed
    // to standard error.
    EXPECT_EXIT(
        {
          orza_host::inject_fault(orza_host::kLaunch, 1, cudaErrorLaunchFailure);
          c.launch(words.get(), runs.get());
        },
        testing::ExitedWithCode(1),
        "^Cuda error: " + std::string(c.message) +
            " in file '.*hash_multivalue/multivalue_launchers.cu' in line [0-9]+ : kernel launch "
            "failed.\n$");
    // Armed anew in this process, with an error the launcher must turn into an exception instead
    // of an exit.
    orza_host::inject_fault(orza_host::kLaunch, 1, cudaErrorLaunchOutOfResources);
    try {
      c.launch(words.get(), runs.get());
      ADD_FAILURE() << c.message << " did not throw";
    } catch (const DeviceFailure& failure) {
      EXPECT_EQ(failure.error, cudaErrorLaunchOutOfResources) << c.message;
      EXPECT_STREQ(failure.step, c.message);
    }
    // Peeking does not clear the error, so this sees whether the launcher consumed it before
    // throwing. A leftover could be blamed on the next case's launch.
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << c.message << ": the error was left pending";
  }
}
#endif

}  // namespace
}  // namespace Kesto::CuckooHashing
