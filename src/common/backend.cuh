// The few things that differ between the CUDA backend and the host backend: the launch syntax
// and the accesses that GPU threads race on by design. Everything else is written once.
#pragma once

#include "orza_config.h"

#if ORZA_BACKEND_CUDA

#include <cuda_runtime.h>

#define ORZA_LAUNCH(kernel, grid, block, ...) kernel<<<(grid), (block)>>>(__VA_ARGS__)
#if defined(__CUDA_ARCH__)
#define ORZA_UNROLL _Pragma("unroll")
#else
#define ORZA_UNROLL
#endif

#else

#include "orza_host/device.h"

#define ORZA_LAUNCH(kernel, grid, block, ...) \
  ::orza_host::launch(#kernel, (grid), (block), [=] { kernel(__VA_ARGS__); })
#define ORZA_UNROLL _Pragma("GCC unroll 8")

#endif

namespace Kesto::CuckooHashing {

// A word that other threads of the same launch may write at the same time (the failure flag,
// a key slot that another thread clears). Plain on the GPU; a relaxed atomic on the host, so
// that the race is defined behaviour there and invisible to ThreadSanitizer.
template <class T>
__device__ __forceinline__ T racy_load(const T* address) {
#if ORZA_BACKEND_CUDA
  return *address;
#else
  return std::atomic_ref<T>(*const_cast<T*>(address)).load(std::memory_order_relaxed);
#endif
}

template <class T>
__device__ __forceinline__ void racy_store(T* address, T value) {
#if ORZA_BACKEND_CUDA
  *address = value;
#else
  std::atomic_ref<T>(*address).store(value, std::memory_order_relaxed);
#endif
}

}  // namespace Kesto::CuckooHashing
