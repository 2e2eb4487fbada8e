// For a calling program's own kernels: the CUDA qualifiers (__global__, __device__, __host__,
// __forceinline__), the built-in indices, device atomics and a launch that works on either
// backend. With the CUDA backend this is the CUDA runtime; with the host backend, the host
// runtime, which runs a kernel's threads on CPU threads.
//
// Launch a kernel with
//   ORZA_LAUNCH(kernel, grid, block, arguments...);            on the default stream
//   ORZA_LAUNCH_ON(kernel, grid, block, stream, arguments...); on `stream`
// which is kernel<<<grid, block>>>(arguments...) (with 0 bytes of shared memory and `stream`)
// under nvcc, and the host runtime's launch otherwise. As with <<<>>>, the arguments are copied
// when the launch is made, a launch on a stream returns once it is queued, and a refused
// configuration is reported by cudaGetLastError. The kernel is a function name or a template
// instance whose arguments hold no comma (`probe<4>`). Kernels for the host backend may not use
// shared memory or barriers: the threads of a block run one after another.
#pragma once

#include "common/backend.cuh"
#include "orza_runtime.h"
