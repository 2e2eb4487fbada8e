// The library's two device-error checks. A failure prints its message to standard error and
// ends the process with status 1; device errors never come back to the caller.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "orza_runtime.h"

// After a runtime call that returns a cudaError_t.
#define ORZA_SAFE_CALL(call)                                                                 \
  do {                                                                                       \
    const cudaError_t orza_error_ = (call);                                                  \
    if (orza_error_ != cudaSuccess) {                                                        \
      std::fprintf(stderr, "Cuda error in file '%s' in line %i : %s.\n", __FILE__, __LINE__, \
                   cudaGetErrorString(orza_error_));                                         \
      std::exit(EXIT_FAILURE);                                                               \
    }                                                                                        \
  } while (0)

// After device work whose errors surface through the last error; `step` names the work.
#define ORZA_CHECK_LAST_ERROR(step)                                                            \
  do {                                                                                         \
    const cudaError_t orza_error_ = cudaGetLastError();                                        \
    if (orza_error_ != cudaSuccess) {                                                          \
      std::fprintf(stderr, "Cuda error: %s in file '%s' in line %i : %s.\n", (step), __FILE__, \
                   __LINE__, cudaGetErrorString(orza_error_));                                 \
      std::exit(EXIT_FAILURE);                                                                 \
    }                                                                                          \
  } while (0)
