// Plans: which configurations are served, what a refusal leaves behind, handle lifetimes, and
// the scratch a plan owns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orza32.h"
#include "primitives_fixture.h"
#include "support/device_buffer.h"
#if ORZA_BACKEND_HOST
#include "orza_host/testing.h"
#endif

namespace {

using orza_test::DeviceBuffer;
using orza_test::kSortConfig;
using orza_test::kSumConfig;
using orza_test::PrimitivesTest;

using Plans = PrimitivesTest;

// One request that orzaPlan must refuse, with the result it must give.
struct RefusedPlan {
  // Names the row in the trace of a failed check, as all rows run through the same loop.
  std::string name;
  ORZAPlanConfig config;
  std::size_t element_count;
  std::size_t row_count;
  ORZAResult expected;
};

TEST_F(Plans, RefusesEveryOtherConfigurationAndLeavesNoPlan) {
  constexpr unsigned kForwardInclusive = ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE;
  // The first nine rows ask for configurations that are not served. The last four take a served
  // one with a bad size: a row count other than 1 is unsupported, while zero elements are an
  // invalid argument.
  const std::vector<RefusedPlan> cases = {
      {"scan with another operator",
       {ORZA_SCAN, 1, ORZA_UINT, kForwardInclusive},
       100,
       1,
       ORZA_ERROR_UNSUPPORTED},
      {"exclusive scan",
       {ORZA_SCAN, ORZA_ADD, ORZA_UINT, ORZA_OPTION_FORWARD},
       100,
       1,
       ORZA_ERROR_UNSUPPORTED},
      {"backward scan",
       {ORZA_SCAN, ORZA_ADD, ORZA_UINT, 0x2 | ORZA_OPTION_INCLUSIVE},
       100,
       1,
       ORZA_ERROR_UNSUPPORTED},
      {"scan of pairs",
       {ORZA_SCAN, ORZA_ADD, ORZA_UINT, kForwardInclusive | ORZA_OPTION_KEY_VALUE_PAIRS},
       100,
       1,
       ORZA_ERROR_UNSUPPORTED},
      {"scan of another type",
       {ORZA_SCAN, ORZA_ADD, 2, kForwardInclusive},
       100,
       1,
       ORZA_ERROR_UNSUPPORTED},
      {"sort of keys alone", {ORZA_SORT_RADIX, 0, ORZA_UINT, 0}, 100, 1, ORZA_ERROR_UNSUPPORTED},
      {"sort with scan options",
       {ORZA_SORT_RADIX, 0, ORZA_UINT, kForwardInclusive},
       100,
       1,
       ORZA_ERROR_UNSUPPORTED},
      {"sort of another type",
       {ORZA_SORT_RADIX, 0, 4, ORZA_OPTION_KEY_VALUE_PAIRS},
       100,
       1,
       ORZA_ERROR_UNSUPPORTED},
      {"another algorithm",
       {1, ORZA_ADD, ORZA_UINT, kForwardInclusive},
       100,
       1,
       ORZA_ERROR_UNSUPPORTED},
      {"scan of two rows", kSumConfig, 100, 2, ORZA_ERROR_UNSUPPORTED},
      {"sort of no rows", kSortConfig, 100, 0, ORZA_ERROR_UNSUPPORTED},
      {"scan of no elements", kSumConfig, 0, 1, ORZA_ERROR_INVALID_ARGUMENT},
      {"sort of no elements", kSortConfig, 0, 1, ORZA_ERROR_INVALID_ARGUMENT},
  };
  for (const RefusedPlan& refused : cases) {
    SCOPED_TRACE(refused.name);
#if ORZA_BACKEND_HOST
    // Taken anew for each row, so a leak is reported under the row that caused it.
    const std::size_t bytes_before = orza_host::device_bytes_in_use();
#endif
    // Starts as a nonzero value, so the later check proves that a refusal writes 0 to the handle
    // and does not merely leave it alone.
    ORZAPlanHandle plan = 0xDEADBEEF;
    EXPECT_EQ(
        orzaPlan(library_, &plan, refused.config, refused.element_count, refused.row_count, 0),
        refused.expected);
    EXPECT_EQ(plan, 0u);
#if ORZA_BACKEND_HOST
    EXPECT_EQ(orza_host::device_bytes_in_use(), bytes_before);
#endif
  }
}

// A sort has no use for an operator, so any word is accepted there, even one with all bits set.
// For a scan a wrong operator is refused, as the table of refusals above shows.
TEST_F(Plans, SortIgnoresTheOperatorWord) {
  for (const unsigned op : {0u, 1u, 0xFFFFFFFFu}) {
    ORZAPlanHandle plan = 0;
    EXPECT_EQ(orzaPlan(library_, &plan,
                       {ORZA_SORT_RADIX, op, ORZA_UINT, ORZA_OPTION_KEY_VALUE_PAIRS}, 10, 1, 0),
              ORZA_OK)
        << op;
    // Destroying the plan also shows that the handle written was that of a live plan.
    EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
  }
}

// Three kinds of dead instance are tried: zero, a handle that was not issued here, and one that
// was valid until it was destroyed. The plan handle is set to 7 before each call, so the 0 found
// afterwards was written by the refusal.
TEST_F(Plans, NeedALiveInstanceAndAPlaceForTheHandle) {
  ORZAPlanHandle plan = 7;
  EXPECT_EQ(orzaPlan(0, &plan, kSumConfig, 10, 1, 0), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(plan, 0u);
  plan = 7;
  EXPECT_EQ(orzaPlan(library_ + 1, &plan, kSumConfig, 10, 1, 0), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(plan, 0u);

  ORZALibraryHandle ended = 0;
  ASSERT_EQ(orzaCreate(&ended), ORZA_OK);
  ASSERT_EQ(orzaDestroy(ended), ORZA_OK);
  plan = 7;
  EXPECT_EQ(orzaPlan(ended, &plan, kSortConfig, 10, 1, 0), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(plan, 0u);

  // The instance is alive here, so the missing place for the handle is the only thing wrong, and
  // it has its own result code.
  EXPECT_EQ(orzaPlan(library_, nullptr, kSumConfig, 10, 1, 0), ORZA_ERROR_INVALID_ARGUMENT);
}

TEST_F(Plans, DestroyingPlanZeroUnknownOrDestroyedPlansIsRefusedAndHarmless) {
  const ORZAPlanHandle sum = MakePlan(kSumConfig, 16);
  const ORZAPlanHandle sort = MakePlan(kSortConfig, 16);
  EXPECT_NE(sum, sort);
  EXPECT_EQ(orzaDestroyPlan(0), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(orzaDestroyPlan(sum ^ 0x00F00000u),
            ORZA_ERROR_INVALID_HANDLE);  // a handle of no live plan
  EXPECT_EQ(orzaDestroyPlan(sum), ORZA_OK);
  // Destroying twice is refused, not ignored: the first call ended the handle.
  EXPECT_EQ(orzaDestroyPlan(sum), ORZA_ERROR_INVALID_HANDLE);

  // The plan that is left still works, and the destroyed one is refused by every call.
  DeviceBuffer<unsigned> keys(std::vector<unsigned>{3, 1, 2}),
      values(std::vector<unsigned>{0, 1, 2});
  // The plan was made for 16 elements and sorts 3; the count of a call may be smaller than that of
  // its plan.
  EXPECT_EQ(orzaSort(sort, keys.get(), values.get(), 3), ORZA_OK);
  EXPECT_EQ(keys.Read(), (std::vector<unsigned>{1, 2, 3}));
  // The plan is gone, so even the right kind of call with good arrays reports the handle and not
  // some other error.
  EXPECT_EQ(orzaScan(sum, values.get(), keys.get(), 3), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(orzaSort(sum, keys.get(), values.get(), 3), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(orzaDestroyPlan(sort), ORZA_OK);
}

TEST_F(Plans, CallsAreRefusedByPlansOfTheOtherKind) {
  const ORZAPlanHandle sum = MakePlan(kSumConfig, 4);
  const ORZAPlanHandle sort = MakePlan(kSortConfig, 4);
  // The keys descend, so a sort that ran in spite of the refusal would reorder them.
  const std::vector<unsigned> first{4, 3, 2, 1};
  const std::vector<unsigned> second{10, 20, 30, 40};
  DeviceBuffer<unsigned> a(first), b(second);
  // The handle is live but of the wrong kind, which is reported as unsupported and not as an
  // invalid handle.
  EXPECT_EQ(orzaSort(sum, a.get(), b.get(), 4), ORZA_ERROR_UNSUPPORTED);
  EXPECT_EQ(orzaScan(sort, a.get(), b.get(), 4), ORZA_ERROR_UNSUPPORTED);
  // Both arrays are compared, so a write to either one by a refused call is caught.
  EXPECT_EQ(a.Read(), first);
  EXPECT_EQ(b.Read(), second);
  EXPECT_EQ(orzaDestroyPlan(sum), ORZA_OK);
  EXPECT_EQ(orzaDestroyPlan(sort), ORZA_OK);
}

TEST_F(Plans, CallsRefuseMissingArraysAndCountsAboveThePlansButAcceptNothingToDo) {
  const ORZAPlanHandle sum = MakePlan(kSumConfig, 4);
  const ORZAPlanHandle sort = MakePlan(kSortConfig, 4);
  // One element more than the plans were made for. The count of 5 therefore fits the arrays, and
  // only the plan's limit can refuse it.
  const std::vector<unsigned> first{4, 3, 2, 1, 0};
  const std::vector<unsigned> second{10, 20, 30, 40, 50};
  DeviceBuffer<unsigned> a(first), b(second);
  EXPECT_EQ(orzaScan(sum, a.get(), b.get(), 5), ORZA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(orzaSort(sort, a.get(), b.get(), 5), ORZA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(orzaScan(sum, nullptr, b.get(), 4), ORZA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(orzaScan(sum, a.get(), nullptr, 4), ORZA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(orzaSort(sort, nullptr, b.get(), 4), ORZA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(orzaSort(sort, a.get(), nullptr, 4), ORZA_ERROR_INVALID_ARGUMENT);
  // A count of 0 succeeds without work, which the unchanged arrays below confirm.
  EXPECT_EQ(orzaScan(sum, a.get(), b.get(), 0), ORZA_OK);
  EXPECT_EQ(orzaSort(sort, a.get(), b.get(), 0), ORZA_OK);
  EXPECT_EQ(a.Read(), first);
  EXPECT_EQ(b.Read(), second);
  // Refused calls report through their result alone and must not leave a device error for the
  // caller to find.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(orzaDestroyPlan(sum), ORZA_OK);
  EXPECT_EQ(orzaDestroyPlan(sort), ORZA_OK);
}

#if ORZA_BACKEND_HOST

TEST_F(Plans, OwnTheirScratchFromPlanToDestroyAndAllocateNothingPerCall) {
  constexpr std::size_t kCount = 1 << 16;
  DeviceBuffer<unsigned> keys(orza_test::RandomWords(kCount, 1));
  DeviceBuffer<unsigned> values(orza_test::RandomWords(kCount, 2));
  const std::size_t bytes_before = orza_host::device_bytes_in_use();
  const ORZAPlanHandle sort = MakePlan(kSortConfig, kCount);
  // The scan plan may own memory too, so the check that follows only sets a lower bound: two
  // arrays of 65536 words, 524288 bytes.
  const ORZAPlanHandle sum = MakePlan(kSumConfig, kCount);
  // The sort moves the pairs between the caller's arrays and an alternate pair of its own.
  EXPECT_GE(orza_host::device_bytes_in_use(), bytes_before + 2 * kCount * sizeof(unsigned));

  // Counted after both plans exist, so that anything the two calls allocate shows as a difference.
  const std::size_t allocations = orza_host::device_allocation_count();
  const std::uint64_t calls_before = orza_host::runtime_call_count();
  EXPECT_EQ(orzaSort(sort, keys.get(), values.get(), kCount), ORZA_OK);
  EXPECT_EQ(orzaScan(sum, values.get(), keys.get(), kCount), ORZA_OK);
  // Compares the number of allocations and not the bytes in use, which would miss memory taken and
  // given back within a call.
  EXPECT_EQ(orza_host::device_allocation_count(), allocations);
  EXPECT_GT(orza_host::runtime_call_count(), calls_before);  // the sort did run its launches

  EXPECT_EQ(orzaDestroyPlan(sort), ORZA_OK);
  EXPECT_EQ(orzaDestroyPlan(sum), ORZA_OK);
  // Destroying the plans returns all their scratch, so the total is back to what the two caller
  // arrays need.
  EXPECT_EQ(orza_host::device_bytes_in_use(), bytes_before);
}

TEST_F(Plans, AFailedAllocationGivesNoPlanLeaksNothingAndLeavesNoErrorPending) {
  const std::size_t bytes_before = orza_host::device_bytes_in_use();
  // Makes the first allocation after this point fail, which is one of those the sort plan needs.
  orza_host::inject_fault(orza_host::kAllocation, 1, cudaErrorMemoryAllocation);
  ORZAPlanHandle plan = 0xDEADBEEF;
  EXPECT_EQ(orzaPlan(library_, &plan, kSortConfig, 1 << 16, 1, 0), ORZA_ERROR_FAILED);
  // Confirms that the injected fault was reached; without it the refusal could have had another
  // cause.
  EXPECT_TRUE(orza_host::fault_fired());
  // Cleared before the plan is requested again below.
  orza_host::clear_fault();
  EXPECT_EQ(plan, 0u);
  // Whatever the plan had taken before the failure must have been given back.
  EXPECT_EQ(orza_host::device_bytes_in_use(), bytes_before);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  // The same request succeeds once memory can be had.
  plan = MakePlan(kSortConfig, 1 << 16);
  EXPECT_EQ(orzaDestroyPlan(plan), ORZA_OK);
}

// CUB reads and clears the last error around its work: a caller's pending error would fail the
// call and be lost. Every call refuses it first and leaves it the caller's.
TEST_F(Plans, AnErrorTheCallerHadPendingIsRefusedAndStaysTheirs) {
  const ORZAPlanHandle sum = MakePlan(kSumConfig, 16);
  const ORZAPlanHandle sort = MakePlan(kSortConfig, 16);
  DeviceBuffer<unsigned> keys(std::vector<unsigned>{3, 1, 2}),
      values(std::vector<unsigned>{0, 1, 2});
  const std::size_t bytes_before = orza_host::device_bytes_in_use();
  ORZAPlanHandle plan = 0xDEADBEEF;
  // Set only after the plans and arrays exist, since making a plan with an error pending is itself
  // refused.
  orza_host::set_pending_error(cudaErrorLaunchFailure);
  EXPECT_EQ(orzaPlan(library_, &plan, kSortConfig, 100, 1, 0), ORZA_ERROR_DEVICE_ERROR_PENDING);
  EXPECT_EQ(plan, 0u);
  EXPECT_EQ(orzaScan(sum, values.get(), keys.get(), 3), ORZA_ERROR_DEVICE_ERROR_PENDING);
  EXPECT_EQ(orzaSort(sort, keys.get(), values.get(), 3), ORZA_ERROR_DEVICE_ERROR_PENDING);
  // cudaGetLastError returns the error and clears it. It therefore proves that the three refusals
  // left the error in place, and it also lets the sort further down succeed.
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  EXPECT_EQ(orza_host::device_bytes_in_use(), bytes_before);
  EXPECT_EQ(keys.Read(), (std::vector<unsigned>{3, 1, 2})) << "nothing was done";
  // The same call on the same plan now works, so the refusal did not damage the plan.
  EXPECT_EQ(orzaSort(sort, keys.get(), values.get(), 3), ORZA_OK);
  EXPECT_EQ(keys.Read(), (std::vector<unsigned>{1, 2, 3}));
  EXPECT_EQ(orzaDestroyPlan(sum), ORZA_OK);
  EXPECT_EQ(orzaDestroyPlan(sort), ORZA_OK);
}

// A launch of the sort that fails fails the call, and the error is not left pending: CUB
// consumes it on a GPU, and the host backend does the same.
TEST_F(Plans, AFailedSortLaunchFailsTheCallAndLeavesNoErrorPending) {
  const std::vector<unsigned> original = orza_test::RandomWords(1000, 3);
  // Keys and values start out equal.
  DeviceBuffer<unsigned> keys(original), values(original);
  const ORZAPlanHandle sort = MakePlan(kSortConfig, original.size());
  // Fails the first launch that follows. Placed after the plan is made, so that only the sort can
  // meet it.
  orza_host::inject_fault(orza_host::kLaunch, 1, cudaErrorLaunchFailure);
  EXPECT_EQ(orzaSort(sort, keys.get(), values.get(), original.size()), ORZA_ERROR_FAILED);
  EXPECT_TRUE(orza_host::fault_fired());
  orza_host::clear_fault();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(keys.Read(), original);  // the sort stopped before it moved anything
  // The plan outlives the failed call and is still the caller's to destroy.
  EXPECT_EQ(orzaDestroyPlan(sort), ORZA_OK);
}

#endif  // ORZA_BACKEND_HOST

}  // namespace
