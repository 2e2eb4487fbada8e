// Key/value sorts: the checks every backend shares, then the backend's sort.
#include "backend.h"
#include "guarded.h"
#include "internal_plans.h"
#include "plan.h"

namespace orza::primitives {

ORZAResult sort_with(const Plan* plan, void* keys, void* values, std::size_t count) {
  if (plan == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  if (plan->kind() != PlanKind::kSortPairs && plan->kind() != PlanKind::kSortWidePairs) {
    return ORZA_ERROR_UNSUPPORTED;
  }
  if (count == 0) return ORZA_OK;
  if (count > plan->capacity() || keys == nullptr || values == nullptr) {
    return ORZA_ERROR_INVALID_ARGUMENT;
  }
  // CUB reads and clears the last error before and after its launches: a caller's error would
  // fail the call and be lost. It is refused here instead, and stays the caller's.
  if (cudaPeekAtLastError() != cudaSuccess) return ORZA_ERROR_DEVICE_ERROR_PENDING;
  const cudaError_t error =
      plan->kind() == PlanKind::kSortPairs
          ? sort_pairs<unsigned>(plan->scratch(), plan->scratch_bytes(), plan->capacity(),
                                 static_cast<unsigned*>(keys), static_cast<unsigned*>(values),
                                 count)
          : sort_pairs<unsigned long long>(plan->scratch(), plan->scratch_bytes(), plan->capacity(),
                                           static_cast<unsigned long long*>(keys),
                                           static_cast<unsigned*>(values), count);
  return error == cudaSuccess ? ORZA_OK : ORZA_ERROR_FAILED;
}

ORZAResult internal_sort(ORZAPlanHandle plan, void* keys, void* values, std::size_t element_count) {
  return orza::primitives::guarded([&]() -> ORZAResult {
    return sort_with(find_internal_plan(plan).get(), keys, values, element_count);
  });
}

}  // namespace orza::primitives

ORZAResult orzaSort(ORZAPlanHandle plan, void* keys, void* values, std::size_t element_count) {
  return orza::primitives::guarded([&]() -> ORZAResult {
    using namespace orza::primitives;
    return sort_with(find_plan(plan).get(), keys, values, element_count);
  });
}
