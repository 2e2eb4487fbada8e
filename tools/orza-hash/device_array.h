// The tool's device arrays: a failing runtime call ends the tool with its message.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "orza_runtime.h"
#include "orza_support/device_array.h"

namespace orza_tool {

inline void CheckCuda(cudaError_t error, const char* what) {
  if (error == cudaSuccess) return;
  std::fprintf(stderr, "orza-hash: %s: %s\n", what, cudaGetErrorString(error));
  std::exit(2);
}

struct EndOnFailure {
  static constexpr std::size_t kSpareBytes = 0;
  static void Failed(orza_support::ArrayStep step, cudaError_t error, std::size_t) {
    CheckCuda(error, orza_support::StepName(step));
  }
};

template <class T>
using DeviceArray = orza_support::DeviceArray<T, EndOnFailure>;

}  // namespace orza_tool
