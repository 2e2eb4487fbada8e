// A plan of the primitives library that a table makes for its own use, destroyed with its owner.
#pragma once

#include <cstddef>
#include <utility>

#include "orza32.h"

namespace Kesto::CuckooHashing {

class InternalPlan {
 public:
  InternalPlan() = default;
  ~InternalPlan();
  InternalPlan(InternalPlan&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  InternalPlan& operator=(InternalPlan&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  InternalPlan(const InternalPlan&) = delete;
  InternalPlan& operator=(const InternalPlan&) = delete;

  // Makes the plan. A plan whose scratch cannot be had throws DeviceFailure (an allocation);
  // any other refusal (a library that is not live) returns false.
  bool Make(ORZALibraryHandle library, ORZAPlanConfig config, std::size_t element_count);

  ORZAPlanHandle get() const { return handle_; }
  ORZAPlanHandle release() { return std::exchange(handle_, 0); }

 private:
  ORZAPlanHandle handle_ = 0;
};

// Runs a scan or a sort of an internal plan; a failure throws DeviceFailure.
void InternalScan(ORZAPlanHandle plan, unsigned* output, const unsigned* input, std::size_t count);
void InternalSort(ORZAPlanHandle plan, unsigned* keys, unsigned* values, std::size_t count);
void InternalSort(ORZAPlanHandle plan, unsigned long long* keys, unsigned* values,
                  std::size_t count);

}  // namespace Kesto::CuckooHashing
