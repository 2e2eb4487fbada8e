// A device array for tests, filled from and read back into std::vector: a failing runtime call
// fails the test and lets it go on. Each array ends one byte after its elements, so that an
// array of none is an allocation too.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "orza_runtime.h"
#include "orza_support/device_array.h"

namespace orza_test {

struct FailTheTest {
  static constexpr std::size_t kSpareBytes = 1;
  static void Failed(orza_support::ArrayStep step, cudaError_t error, std::size_t count) {
    ADD_FAILURE() << orza_support::StepName(step) << " of " << count
                  << " elements: " << cudaGetErrorString(error);
  }
};

template <class T>
using DeviceBuffer = orza_support::DeviceArray<T, FailTheTest>;

}  // namespace orza_test
