// The few things that differ between the CUDA backend and the host backend: the launch syntax
// and the accesses that GPU threads race on by design. Everything else is written once.
#pragma once

#include "orza_config.h"

#if ORZA_BACKEND_CUDA

#include <cuda_runtime.h>

#define ORZA_LAUNCH(kernel, grid, block, ...) kernel<<<(grid), (block)>>>(__VA_ARGS__)
#define ORZA_LAUNCH_FOR_N(kernel, N, grid, block, ...) kernel<N><<<(grid), (block)>>>(__VA_ARGS__)
#define ORZA_LAUNCH_ON(kernel, grid, block, stream, ...) \
  kernel<<<(grid), (block), 0, (stream)>>>(__VA_ARGS__)
#define ORZA_LAUNCH_FOR_N_ON(kernel, N, grid, block, stream, ...) \
  kernel<N><<<(grid), (block), 0, (stream)>>>(__VA_ARGS__)
// The instance of a kernel template for a function count and a key type.
#define ORZA_LAUNCH_FOR_N_KEY(kernel, N, Key, grid, block, ...) \
  kernel<N, Key><<<(grid), (block)>>>(__VA_ARGS__)
#define ORZA_LAUNCH_FOR_N_KEY_ON(kernel, N, Key, grid, block, stream, ...) \
  kernel<N, Key><<<(grid), (block), 0, (stream)>>>(__VA_ARGS__)
#if defined(__CUDA_ARCH__)
#define ORZA_UNROLL _Pragma("unroll")
#else
#define ORZA_UNROLL
#endif

#else

#include <string>

#include "orza_host/device.h"
#include "orza_host/interleaved.h"

#define ORZA_LAUNCH(kernel, grid, block, ...) \
  ::orza_host::launch(#kernel, (grid), (block), [=] { kernel(__VA_ARGS__); })
// The instance of a kernel template for the function count N of a launcher template, named
// with N's value ("CuckooHash<4>") in what the launch reports.
#define ORZA_LAUNCH_FOR_N(kernel, N, grid, block, ...)                         \
  ::orza_host::launch(                                                         \
      [] {                                                                     \
        static const std::string name = #kernel "<" + std::to_string(N) + ">"; \
        return name.c_str();                                                   \
      }(),                                                                     \
      (grid), (block), [=] { kernel<N>(__VA_ARGS__); })
// The same launches on a stream: they return once queued, with the arguments' values taken at
// the launch.
#define ORZA_LAUNCH_ON(kernel, grid, block, stream, ...) \
  ::orza_host::launch_kernel<&kernel>(#kernel, (grid), (block), (stream)__VA_OPT__(, ) __VA_ARGS__)
#define ORZA_LAUNCH_FOR_N_ON(kernel, N, grid, block, stream, ...)              \
  ::orza_host::launch_kernel<&kernel<N>>(                                      \
      [] {                                                                     \
        static const std::string name = #kernel "<" + std::to_string(N) + ">"; \
        return name.c_str();                                                   \
      }(),                                                                     \
      (grid), (block), (stream)__VA_OPT__(, ) __VA_ARGS__)
// The instance for a function count and a key type: named "kernel<4>" for 32-bit keys, as the
// kernels of one key type always were, and "kernel<4, wide>" for 64-bit keys.
#define ORZA_KERNEL_NAME_FOR_N_KEY(kernel, N, Key)                              \
  [] {                                                                          \
    static const std::string name =                                             \
        #kernel "<" + std::to_string(N) + (sizeof(Key) == 8 ? ", wide>" : ">"); \
    return name.c_str();                                                        \
  }()
#define ORZA_LAUNCH_FOR_N_KEY(kernel, N, Key, grid, block, ...)                    \
  ::orza_host::launch(ORZA_KERNEL_NAME_FOR_N_KEY(kernel, N, Key), (grid), (block), \
                      [=] { kernel<N, Key>(__VA_ARGS__); })
#define ORZA_LAUNCH_FOR_N_KEY_ON(kernel, N, Key, grid, block, stream, ...)                        \
  ::orza_host::launch_kernel<&kernel<N, Key>>(ORZA_KERNEL_NAME_FOR_N_KEY(kernel, N, Key), (grid), \
                                              (block), (stream)__VA_OPT__(, ) __VA_ARGS__)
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

// A hint that a step is about to read `address` besides the address it names to run_steps (a
// step whose reads are all known at its start): the host core fetches the line meanwhile; a GPU
// hides the latency with other warps and needs no hint.
template <class T>
__device__ __forceinline__ void prefetch_read(const T* address) {
#if ORZA_BACKEND_CUDA
  (void)address;
#else
  __builtin_prefetch(address, 0, 3);
#endif
}

#if ORZA_BACKEND_CUDA
// What a kernel step does at the address it touches (see run_steps).
enum class StepAccess { kRead, kExchange };
#else
using ::orza_host::StepAccess;
#endif

// The linear thread index of every kernel: (blockIdx.y * gridDim.x + blockIdx.x) * blockDim.x +
// threadIdx.x, in 32-bit arithmetic.
__device__ __forceinline__ unsigned global_thread_index() {
  return (blockIdx.y * gridDim.x + blockIdx.x) * blockDim.x + threadIdx.x;
}

// Runs body(i), i the thread's global index: the form of every kernel whose threads are
// independent items. On the host a worker runs this thread and the rest of its share of the
// launch in one loop per block (orza_host::run_share), so that an item costs its own work and
// not a pass through the runtime's block loop.
template <class Body>
__device__ __forceinline__ void run_per_item(const Body& body) {
#if ORZA_BACKEND_CUDA
  body(global_thread_index());
#else
  ::orza_host::run_share(body);
#endif
}

// Runs a kernel thread whose work is a chain of dependent memory accesses, written as steps:
//   struct State;                                  what the thread carries between steps
//   static constexpr StepAccess access;            what a step does at its address
//   static constexpr unsigned max_steps;           a bound on the steps, or 0 for none
//   bool begin(State&, unsigned i) const;          the start of thread i (its global thread
//                                                  index); false: nothing to do
//   const void* next_address(const State&) const;  the address the next step touches
//   bool step(State&) const;                       one access; false once the thread is done
// On the GPU the thread simply loops over its steps, other warps hiding its latency. On the
// host a worker runs this thread and the rest of its share of the launch as interleaved
// chains, each one's next address prefetched before it steps.
template <class Steps>
__device__ __forceinline__ void run_steps(const Steps& steps) {
#if ORZA_BACKEND_CUDA
  typename Steps::State state;
  if (!steps.begin(state, global_thread_index())) return;
  if constexpr (Steps::max_steps != 0) {
    // A bounded probe unrolls, so that its position indexes the constants statically.
    ORZA_UNROLL
    for (unsigned k = 0; k < Steps::max_steps; ++k) {
      if (!steps.step(state)) return;
    }
  } else {
    while (steps.step(state)) {
    }
  }
#else
  ::orza_host::run_interleaved(steps);
#endif
}

}  // namespace Kesto::CuckooHashing
