// Inclusive sums: the checks every backend shares, then the backend's inclusive sum.
#include "backend.h"
#include "guarded.h"
#include "internal_plans.h"
#include "plan.h"

namespace orza::primitives {

ORZAResult scan_with(const Plan* plan, void* output, const void* input, std::size_t count) {
  if (plan == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  if (plan->kind() != PlanKind::kInclusiveSum) return ORZA_ERROR_UNSUPPORTED;
  if (count == 0) return ORZA_OK;
  if (count > plan->capacity() || output == nullptr || input == nullptr) {
    return ORZA_ERROR_INVALID_ARGUMENT;
  }
  // CUB reads and clears the last error before and after its launches: a caller's error would
  // fail the call and be lost. It is refused here instead, and stays the caller's.
  if (cudaPeekAtLastError() != cudaSuccess) return ORZA_ERROR_DEVICE_ERROR_PENDING;
  const cudaError_t error =
      inclusive_sum(plan->scratch(), plan->scratch_bytes(), static_cast<unsigned*>(output),
                    static_cast<const unsigned*>(input), count);
  return error == cudaSuccess ? ORZA_OK : ORZA_ERROR_FAILED;
}

ORZAResult internal_scan(ORZAPlanHandle plan, void* output, const void* input,
                         std::size_t element_count) {
  return orza::primitives::guarded([&]() -> ORZAResult {
    return scan_with(find_internal_plan(plan).get(), output, input, element_count);
  });
}

}  // namespace orza::primitives

ORZAResult orzaScan(ORZAPlanHandle plan, void* output, const void* input,
                    std::size_t element_count) {
  return orza::primitives::guarded([&]() -> ORZAResult {
    using namespace orza::primitives;
    return scan_with(find_plan(plan).get(), output, input, element_count);
  });
}
