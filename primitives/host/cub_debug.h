// The host backend's primitives treat the last error as CUB's do (CubDebug): each step reads
// and clears it, and a step that succeeded reports an error found there. So a caller's pending
// error fails the call and is consumed, and a failed launch is returned, not left pending, on
// both backends alike.
#pragma once

#include "orza_runtime.h"

namespace orza::primitives {

inline cudaError_t cub_debug(cudaError_t error) {
  const cudaError_t last = cudaGetLastError();
  return error != cudaSuccess ? error : last;
}

}  // namespace orza::primitives
