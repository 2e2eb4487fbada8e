// How kernels change slots: with the device's atomics, since chains of other threads meet in the
// same slots. The insertion chains take this as a parameter; the host replays of the tools pass
// plain, counting accesses instead. Device code only.
#pragma once

#include "common/backend.cuh"

namespace Kesto::CuckooHashing {

struct AtomicSlots {
  template <class Slot>
  __device__ __forceinline__ Slot exchange(Slot* slot, Slot value) const {
    return atomicExch(slot, value);
  }
  template <class Slot>
  __device__ __forceinline__ Slot compare_and_swap(Slot* slot, Slot expected, Slot value) const {
    return atomicCAS(slot, expected, value);
  }
  __device__ __forceinline__ void count(unsigned* counter) const { atomicAdd(counter, 1u); }
};

}  // namespace Kesto::CuckooHashing
