// A plan: what it computes, the most elements a call may pass, and the device scratch it
// allocated once when it was made.
#pragma once

#include <cstddef>
#include <memory>

#include "orza32.h"

namespace orza::primitives {

// kSortWidePairs sorts 64-bit keys; the other sorts 32-bit keys.
enum class PlanKind { kInclusiveSum, kSortPairs, kSortWidePairs };

class Plan {
 public:
  Plan(PlanKind kind, std::size_t capacity, void* scratch, std::size_t scratch_bytes)
      : kind_(kind), capacity_(capacity), scratch_(scratch), scratch_bytes_(scratch_bytes) {}
  ~Plan() {
    // Work queued with this scratch may not have run yet, and a free need not wait for it
    // (CUDA's "may" synchronise): the default stream's work comes first.
    if (scratch_ != nullptr) (void)cudaStreamSynchronize(nullptr);
    // A free that failed without a sticky fault is tried once more (the device frees what it
    // can; the plan is going either way).
    if (scratch_ != nullptr && cudaFree(scratch_) != cudaSuccess) {
      (void)cudaGetLastError();
      if (cudaFree(scratch_) != cudaSuccess) (void)cudaGetLastError();
    }
  }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  PlanKind kind() const { return kind_; }
  std::size_t capacity() const { return capacity_; }
  void* scratch() const { return scratch_; }
  std::size_t scratch_bytes() const { return scratch_bytes_; }

 private:
  PlanKind kind_;
  std::size_t capacity_;
  void* scratch_;
  std::size_t scratch_bytes_;
};

// The plan a live public handle names, or nullptr; find_internal_plan does the same for the
// plans of internal_plans.h. A plan serves one call at a time: its scratch is shared by every
// call.
std::shared_ptr<Plan> find_plan(ORZAPlanHandle handle);
std::shared_ptr<Plan> find_internal_plan(ORZAPlanHandle handle);

// The checks that every scan and sort shares, then the backend's work; `plan` may be null (a
// handle that named no plan).
ORZAResult scan_with(const Plan* plan, void* output, const void* input, std::size_t count);
ORZAResult sort_with(const Plan* plan, void* keys, void* values, std::size_t count);

}  // namespace orza::primitives
