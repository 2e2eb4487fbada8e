// The emulated devices: their properties, and the device-management calls.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "block_cache.h"
#include "device_memory_size.h"
#include "devices.h"
#include "runtime_state.h"
#include "settings.h"
#include "streams.h"
#include "strict.h"

namespace {
// One capability for every emulated device: cudaGetDeviceProperties reads this pair whatever
// ordinal it is asked about.
std::atomic<int> emulated_major{8};
std::atomic<int> emulated_minor{0};
// Thread-local, so cudaSetDevice on one thread leaves the others where they were, and a new thread
// starts on device 0.
constinit thread_local int current = 0;
}  // namespace

namespace orza_host::detail {
// The count is settled by the first call and then fixed, so a later change of the variable has no
// effect. Outside strict mode the variable is not even read. In strict mode "4" gives 4 devices,
// while "0" or "17" is out of range, is reported and gives 2.
int device_count() {
  static const int count = [] {
    if (!strict()) return 1;
    const char* value = std::getenv("ORZA_HOST_DEVICES");
    if (value == nullptr) return 2;
    if (const auto asked = parse_whole(value, 1, 16)) return static_cast<int>(*asked);
    report_setting("ORZA_HOST_DEVICES", value, "a whole number of devices from 1 to 16",
                   "the strict runtime has its default of 2 devices");
    return 2;
  }();
  return count;
}
int current_device() {
  return current;
}
}  // namespace orza_host::detail

namespace orza_host {
void set_compute_capability(int major, int minor) {
  emulated_major.store(major);
  emulated_minor.store(minor);
}
}  // namespace orza_host

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) return orza_host::detail::record(cudaErrorInvalidValue);
  *count = orza_host::detail::device_count();
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return orza_host::detail::record(cudaErrorInvalidValue);
  *device = current;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  // With 2 devices, 0 and 1 pass; -1 and 2 are refused and the thread keeps the device it had.
  if (device < 0 || device >= orza_host::detail::device_count()) {
    return orza_host::detail::record(cudaErrorInvalidDevice);
  }
  current = device;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* properties, int device) {
  if (properties == nullptr) return orza_host::detail::record(cudaErrorInvalidValue);
  if (device < 0 || device >= orza_host::detail::device_count()) {
    return orza_host::detail::record(cudaErrorInvalidDevice);
  }
  // Filled in a zeroed local and assigned whole at the end, so a field not set here reads 0. The
  // name stays terminated because strncpy may write all but its last byte.
  cudaDeviceProp p{};
  std::strncpy(p.name, "orza host device (CPU)", sizeof p.name - 1);
  p.totalGlobalMem = orza_host::detail::device_memory_size();
  p.major = emulated_major.load();
  p.minor = emulated_minor.load();
  p.multiProcessorCount = static_cast<int>(orza_host::worker_count());
  // These block and grid limits are the ones valid_configuration in launch.cpp enforces; change
  // both together, or callers will be told of sizes that a launch refuses.
  p.maxThreadsPerBlock = 1024;
  p.maxThreadsDim[0] = 1024;
  p.maxThreadsDim[1] = 1024;
  p.maxThreadsDim[2] = 64;
  p.maxGridSize[0] = 0x7fffffff;
  p.maxGridSize[1] = 65535;
  p.maxGridSize[2] = 65535;
  p.warpSize = 32;
  *properties = p;
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
  return orza_host::detail::record(orza_host::detail::synchronize_device());
}

cudaError_t cudaMemGetInfo(std::size_t* free_bytes, std::size_t* total_bytes) {
  if (free_bytes == nullptr || total_bytes == nullptr) {
    return orza_host::detail::record(cudaErrorInvalidValue);
  }
  // Free is what the device's size leaves, and no more than the machine can back now (with
  // the blocks kept for reuse, which an allocation gives back when it needs their memory).
  const std::size_t size = orza_host::detail::device_memory_size();
  // Use can exceed the size when the size was lowered after blocks were handed out; the test below
  // then gives 0 instead of wrapping. For a 1024 MiB device with 300 in use, 500 backable and 100
  // kept, free is min(724, 600) = 600 MiB.
  const std::size_t in_use = orza_host::device_bytes_in_use();
  *total_bytes = size;
  *free_bytes = std::min(in_use < size ? size - in_use : 0,
                         orza_host::detail::backable_bytes() + orza_host::detail::kept_bytes());
  return cudaSuccess;
}
