// Test controls of the host runtime: fault injection, the emulated device's compute capability,
// device-memory accounting and a launch observer. Nothing here exists on the CUDA backend.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orza_host/runtime.h"

namespace orza_host {

// Kinds of runtime calls that a fault can be aimed at; combine them with |.
enum Operation : unsigned {
  kAllocation = 1u << 0,
  kCopy = 1u << 1,
  kMemset = 1u << 2,
  kLaunch = 1u << 3,
  kFree = 1u << 4,
  kAnyOperation = kAllocation | kCopy | kMemset | kLaunch | kFree,
  // The start of a thread of the runtime's own (a stream's): it fails as std::thread does when
  // the system has no thread to give. Not among the calls a library operation makes.
  kThread = 1u << 5,
};

// The nth next call (1 = the very next one) among the given kinds fails with `error` and has
// no effect. A later call replaces an armed fault that has not fired yet.
ORZA_HOST_API void inject_fault(unsigned operations, unsigned nth, cudaError_t error);
ORZA_HOST_API void clear_fault();
// True once the armed fault has fired.
ORZA_HOST_API bool fault_fired();

// Leaves `error` as the calling thread's last error, as failed asynchronous work would.
ORZA_HOST_API void set_pending_error(cudaError_t error);

// The compute capability that cudaGetDeviceProperties reports (default 8.0).
ORZA_HOST_API void set_compute_capability(int major, int minor);

// The emulated device's size for the rest of the process (0: back to the default, see
// ORZA_HOST_DEVICE_MEMORY in the README).
ORZA_HOST_API void set_device_memory_size(std::size_t bytes);

ORZA_HOST_API std::size_t device_bytes_in_use();
ORZA_HOST_API std::size_t device_bytes_peak();
ORZA_HOST_API std::size_t device_allocation_count();

// Counts every runtime call that a fault can hit (allocations, copies, memsets, launches,
// frees), so that a sweep knows how many sites an operation has.
ORZA_HOST_API std::uint64_t runtime_call_count();

// Called on the launching thread after each launch that ran (or, on a stream, was queued), with
// the kernel's name as written at the launch site (for example "CuckooHash<4>"). Pass nullptr to
// remove.
using LaunchObserver = void (*)(const char* kernel_name, void* user);
ORZA_HOST_API void set_launch_observer(LaunchObserver observer, void* user);

// Number of threads that run a launch's blocks (the caller's thread included).
ORZA_HOST_API unsigned worker_count();

}  // namespace orza_host
