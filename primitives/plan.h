// A plan: what it computes, the most elements a call may pass, and the device scratch it
// allocated once when it was made.
#pragma once

#include <cstddef>

#include "orza32.h"

namespace orza::primitives {

enum class PlanKind { kInclusiveSum, kSortPairs };

class Plan {
 public:
  Plan(PlanKind kind, std::size_t capacity, void* scratch, std::size_t scratch_bytes)
      : kind_(kind), capacity_(capacity), scratch_(scratch), scratch_bytes_(scratch_bytes) {}
  ~Plan() { cudaFree(scratch_); }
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

// The plan a live handle names, or nullptr. A plan serves one call at a time: its scratch is
// shared by every call.
Plan* find_plan(ORZAPlanHandle handle);

}  // namespace orza::primitives
