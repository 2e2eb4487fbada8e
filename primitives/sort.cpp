// orzaSort: the checks every backend shares, then the backend's key/value sort.
#include "backend.h"
#include "plan.h"

ORZAResult orzaSort(ORZAPlanHandle plan_handle, void* keys, void* values,
                    std::size_t element_count) {
  const orza::primitives::Plan* plan = orza::primitives::find_plan(plan_handle);
  if (plan == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  if (plan->kind() != orza::primitives::PlanKind::kSortPairs) return ORZA_ERROR_UNSUPPORTED;
  if (element_count == 0) return ORZA_OK;
  if (element_count > plan->capacity() || keys == nullptr || values == nullptr) {
    return ORZA_ERROR_INVALID_ARGUMENT;
  }
  const cudaError_t error = orza::primitives::sort_pairs(
      plan->scratch(), plan->scratch_bytes(), plan->capacity(), static_cast<unsigned*>(keys),
      static_cast<unsigned*>(values), element_count);
  return error == cudaSuccess ? ORZA_OK : ORZA_ERROR_FAILED;
}
