// orzaScan: the checks every backend shares, then the backend's inclusive sum.
#include "backend.h"
#include "plan.h"

ORZAResult orzaScan(ORZAPlanHandle plan_handle, void* output, const void* input,
                    std::size_t element_count) {
  const orza::primitives::Plan* plan = orza::primitives::find_plan(plan_handle);
  if (plan == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  if (plan->kind() != orza::primitives::PlanKind::kInclusiveSum) return ORZA_ERROR_UNSUPPORTED;
  if (element_count == 0) return ORZA_OK;
  if (element_count > plan->capacity() || output == nullptr || input == nullptr) {
    return ORZA_ERROR_INVALID_ARGUMENT;
  }
  const cudaError_t error = orza::primitives::inclusive_sum(
      plan->scratch(), plan->scratch_bytes(), static_cast<unsigned*>(output),
      static_cast<const unsigned*>(input), element_count);
  return error == cudaSuccess ? ORZA_OK : ORZA_ERROR_FAILED;
}
