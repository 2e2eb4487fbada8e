#include "common/internal_plan.h"

#include "common/error_check.h"
#include "internal_plans.h"

namespace Kesto::CuckooHashing {

bool InternalPlan::Make(ORZALibraryHandle library, ORZAPlanConfig config,
                        std::size_t element_count) {
  InternalPlan made;
  const ORZAResult result =
      orza::primitives::make_internal_plan(library, &made.handle_, config, element_count, 1, 0);
  if (result == ORZA_OK) {
    std::swap(handle_, made.handle_);
    return true;
  }
  made.handle_ = 0;
  // The primitives answer ORZA_ERROR_FAILED exactly when the plan's scratch was refused.
  if (result == ORZA_ERROR_FAILED) {
    throw DeviceFailure{cudaErrorMemoryAllocation, "Failed to create plan.", true};
  }
  return false;
}

InternalPlan::~InternalPlan() {
  if (handle_ != 0) orza::primitives::destroy_internal_plan(handle_);
}

namespace {
void Check(ORZAResult result, const char* step) {
  if (result == ORZA_OK) return;
  // A device error the work left behind is the one to report (and ends the process if sticky).
  ORZA_CHECK_LAST_ERROR(step);
  throw DeviceFailure{cudaErrorInvalidValue, step, false};
}
}  // namespace

void InternalScan(ORZAPlanHandle plan, unsigned* output, const unsigned* input, std::size_t count) {
  Check(orza::primitives::internal_scan(plan, output, input, count), "Scan failed.");
}

void InternalSort(ORZAPlanHandle plan, unsigned* keys, unsigned* values, std::size_t count) {
  Check(orza::primitives::internal_sort(plan, keys, values, count), "Failed to sort.");
}

void InternalSort(ORZAPlanHandle plan, unsigned long long* keys, unsigned* values,
                  std::size_t count) {
  Check(orza::primitives::internal_sort(plan, keys, values, count), "Failed to sort.");
}

}  // namespace Kesto::CuckooHashing
