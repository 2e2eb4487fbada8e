// Plans: the two configurations that are served, their scratch, and their handles: public ones
// for callers, internal ones for the hash tables (internal_plans.h).
#include <memory>
#include <new>
#include <optional>

#include "backend.h"
#include "guarded.h"
#include "handle_registry.h"
#include "instances.h"
#include "internal_plans.h"
#include "plan.h"

namespace orza::primitives {

namespace {

HandleRegistry<Plan>& plans() {
  static auto* registry = new HandleRegistry<Plan>(HandleKind::kPlan);  // outlives static dtors
  return *registry;
}

HandleRegistry<Plan>& internal_plans() {
  static auto* registry = new HandleRegistry<Plan>(HandleKind::kInternalPlan);
  return *registry;
}

std::optional<PlanKind> served_kind(const ORZAPlanConfig& config) {
  if (config.datatype == ORZA_UINT64 && config.algorithm == ORZA_SORT_RADIX &&
      config.options == ORZA_OPTION_KEY_VALUE_PAIRS) {
    return PlanKind::kSortWidePairs;
  }
  if (config.datatype != ORZA_UINT) return std::nullopt;
  if (config.algorithm == ORZA_SCAN && config.op == ORZA_ADD &&
      config.options == (ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE)) {
    return PlanKind::kInclusiveSum;
  }
  // A sort has no operator; its callers leave that word as it happens to be.
  if (config.algorithm == ORZA_SORT_RADIX && config.options == ORZA_OPTION_KEY_VALUE_PAIRS) {
    return PlanKind::kSortPairs;
  }
  return std::nullopt;
}

// Sizes and allocates the scratch; nullptr if the device refused either.
std::unique_ptr<Plan> make_plan(PlanKind kind, std::size_t capacity) {
  std::size_t bytes = 0;
  const cudaError_t sized =
      kind == PlanKind::kInclusiveSum ? inclusive_sum_scratch_bytes(capacity, &bytes)
      : kind == PlanKind::kSortPairs
          ? sort_pairs_scratch_bytes(capacity, sizeof(unsigned), &bytes)
          : sort_pairs_scratch_bytes(capacity, sizeof(unsigned long long), &bytes);
  if (sized != cudaSuccess) return nullptr;
  void* scratch = nullptr;
  if (bytes > 0 && cudaMalloc(&scratch, bytes) != cudaSuccess) return nullptr;
  std::unique_ptr<Plan> plan(new (std::nothrow) Plan(kind, capacity, scratch, bytes));
  if (!plan) cudaFree(scratch);
  return plan;
}

// The checks and the scratch of a new plan, registered in `registry`.
ORZAResult create_plan(HandleRegistry<Plan>& registry, ORZALibraryHandle library,
                       ORZAPlanHandle* plan_out, ORZAPlanConfig config, std::size_t element_count,
                       std::size_t row_count) {
  if (plan_out == nullptr) return ORZA_ERROR_INVALID_ARGUMENT;
  *plan_out = 0;
  if (!is_live_instance(library)) return ORZA_ERROR_INVALID_HANDLE;
  const auto kind = served_kind(config);
  if (!kind || row_count != 1) return ORZA_ERROR_UNSUPPORTED;
  if (element_count == 0) return ORZA_ERROR_INVALID_ARGUMENT;
  // CUB's sizing pass reads and clears the last error: a caller's error would fail the plan and
  // be lost. It is refused here instead, and stays the caller's.
  if (cudaPeekAtLastError() != cudaSuccess) return ORZA_ERROR_DEVICE_ERROR_PENDING;

  // The callers test the last error right after a plan; a refused allocation is reported by
  // the result alone. An error the caller already had pending is left for the caller to see.
  const bool error_was_pending = cudaPeekAtLastError() != cudaSuccess;
  std::unique_ptr<Plan> plan = make_plan(*kind, element_count);
  if (!plan) {
    if (!error_was_pending) cudaGetLastError();
    return ORZA_ERROR_FAILED;
  }
  const ORZAPlanHandle handle = registry.add(plan);
  if (handle == 0) return ORZA_ERROR_FAILED;  // `plan` still owns the scratch and frees it
  *plan_out = handle;
  return ORZA_OK;
}

}  // namespace

std::shared_ptr<Plan> find_plan(ORZAPlanHandle handle) {
  return plans().find(handle);
}

std::shared_ptr<Plan> find_internal_plan(ORZAPlanHandle handle) {
  return internal_plans().find(handle);
}

ORZAResult make_internal_plan(ORZALibraryHandle library, ORZAPlanHandle* plan_out,
                              ORZAPlanConfig config, std::size_t element_count,
                              std::size_t row_count, std::size_t /*row_pitch*/) {
  return orza::primitives::guarded([&]() -> ORZAResult {
    return create_plan(internal_plans(), library, plan_out, config, element_count, row_count);
  });
}

void lock_plans_for_fork() {
  plans().mutex().lock();
  internal_plans().mutex().lock();
}

void unlock_plans_after_fork() {
  internal_plans().mutex().unlock();
  plans().mutex().unlock();
}

void age_plan_handles_for_testing(unsigned generation) {
  plans().age_for_testing(generation);
  internal_plans().age_for_testing(generation);
}

ORZAResult destroy_internal_plan(ORZAPlanHandle plan) {
  return orza::primitives::guarded([&]() -> ORZAResult {
    return internal_plans().remove(plan) ? ORZA_OK : ORZA_ERROR_INVALID_HANDLE;
  });
}

}  // namespace orza::primitives

ORZAResult orzaPlan(ORZALibraryHandle library, ORZAPlanHandle* plan_out, ORZAPlanConfig config,
                    std::size_t element_count, std::size_t row_count, std::size_t /*row_pitch*/) {
  return orza::primitives::guarded([&]() -> ORZAResult {
    using namespace orza::primitives;
    return create_plan(plans(), library, plan_out, config, element_count, row_count);
  });
}

ORZAResult orzaDestroyPlan(ORZAPlanHandle plan) {
  return orza::primitives::guarded([&]() -> ORZAResult {
    return orza::primitives::plans().remove(plan) ? ORZA_OK : ORZA_ERROR_INVALID_HANDLE;
  });
}
