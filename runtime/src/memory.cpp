// Device memory: host memory with CUDA's 256-byte alignment, tracked so that a bad free or a
// copy outside any allocation is refused, and so that tests can read bytes in use and at peak.
#include "orza_host/memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "device_memory_size.h"
#include "runtime_state.h"
#include "streams.h"

namespace {

constexpr std::size_t kDeviceAlignment = 256;
// Large tables are touched at random; transparent huge pages cut their TLB misses.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Requests from this size on are checked against what the machine can back now.
constexpr std::size_t kBackingCheck = std::size_t{64} << 20;

struct Registry {
  std::mutex mutex;
  std::map<std::uintptr_t, std::size_t> allocations;  // start -> size
  std::size_t in_use = 0;
  std::size_t peak = 0;

  // True if [address, address + count) lies inside one allocation.
  bool covers(const void* address, std::size_t count) {
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    std::lock_guard lock(mutex);
    auto it = allocations.upper_bound(start);
    if (it == allocations.begin()) return false;
    --it;
    return start - it->first <= it->second && count <= it->second - (start - it->first);
  }
};

Registry& registry() {
  static Registry* instance = new Registry;  // outlives every static destructor
  return *instance;
}

std::size_t round_up(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

using orza_host::detail::record;
using orza_host::detail::take_fault;

}  // namespace

namespace orza_host {
bool find_device_allocation(const void* address, DeviceAllocation* allocation) {
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.allocations.upper_bound(start);
  if (it == r.allocations.begin()) return false;
  --it;
  if (start - it->first >= it->second) return false;
  if (allocation != nullptr) {
    *allocation = DeviceAllocation{reinterpret_cast<const void*>(it->first), it->second};
  }
  return true;
}

std::size_t device_bytes_in_use() {
  std::lock_guard lock(registry().mutex);
  return registry().in_use;
}
std::size_t device_bytes_peak() {
  std::lock_guard lock(registry().mutex);
  return registry().peak;
}
std::size_t device_allocation_count() {
  std::lock_guard lock(registry().mutex);
  return registry().allocations.size();
}
}  // namespace orza_host

cudaError_t cudaMalloc(void** device_pointer, std::size_t size) {
  if (device_pointer == nullptr) return record(cudaErrorInvalidValue);
  if (const cudaError_t fault = take_fault(orza_host::kAllocation)) return record(fault);
  if (size == 0) {
    *device_pointer = nullptr;
    return cudaSuccess;
  }
  if (size > (std::size_t{1} << 46)) return record(cudaErrorMemoryAllocation);
  if (size >= kBackingCheck && size > orza_host::detail::backable_bytes()) {
    return record(cudaErrorMemoryAllocation);
  }
  Registry& r = registry();
  {
    // The device's size is enforced as a GPU's is: a block beyond it is refused. It is counted
    // before it is had, so that threads allocating at once cannot pass the size together.
    const std::size_t limit = orza_host::detail::device_memory_size();
    std::lock_guard lock(r.mutex);
    if (size > limit || r.in_use > limit - size) return record(cudaErrorMemoryAllocation);
    r.in_use += size;
    if (r.in_use > r.peak) r.peak = r.in_use;
  }
  const bool huge = size >= kHugePage;
  const std::size_t alignment = huge ? kHugePage : kDeviceAlignment;
  void* memory = std::aligned_alloc(alignment, round_up(size, alignment));
  if (memory == nullptr) {
    std::lock_guard lock(r.mutex);
    r.in_use -= size;
    return record(cudaErrorMemoryAllocation);
  }
  if (huge) madvise(memory, round_up(size, alignment), MADV_HUGEPAGE);
  {
    std::lock_guard lock(r.mutex);
    r.allocations.emplace(reinterpret_cast<std::uintptr_t>(memory), size);
  }
  *device_pointer = memory;
  return cudaSuccess;
}

cudaError_t cudaFree(void* device_pointer) {
  if (device_pointer == nullptr) return cudaSuccess;
  orza_host::detail::wait_for_streams();  // as CUDA's free waits for the device
  if (const cudaError_t fault = take_fault(orza_host::kFree)) return record(fault);
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    auto it = r.allocations.find(reinterpret_cast<std::uintptr_t>(device_pointer));
    if (it == r.allocations.end()) return record(cudaErrorInvalidValue);
    r.in_use -= it->second;
    r.allocations.erase(it);
  }
  std::free(device_pointer);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* destination, const void* source, std::size_t count,
                       cudaMemcpyKind kind) {
  orza_host::detail::wait_for_streams();  // the legacy default stream follows every stream
  if (const cudaError_t fault = take_fault(orza_host::kCopy)) return record(fault);
  if (count == 0) return cudaSuccess;
  if (destination == nullptr || source == nullptr) return record(cudaErrorInvalidValue);
  Registry& r = registry();
  bool destination_ok = true;
  bool source_ok = true;
  switch (kind) {
    case cudaMemcpyHostToHost:
      break;
    case cudaMemcpyHostToDevice:
      destination_ok = r.covers(destination, count);
      break;
    case cudaMemcpyDeviceToHost:
      source_ok = r.covers(source, count);
      break;
    case cudaMemcpyDeviceToDevice:
      destination_ok = r.covers(destination, count);
      source_ok = r.covers(source, count);
      break;
    case cudaMemcpyDefault:
      break;  // unified addressing: any pair of addresses
    default:
      return record(cudaErrorInvalidMemcpyDirection);
  }
  if (!destination_ok || !source_ok) return record(cudaErrorInvalidValue);
  std::memmove(destination, source, count);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* device_pointer, int value, std::size_t count) {
  orza_host::detail::wait_for_streams();
  if (const cudaError_t fault = take_fault(orza_host::kMemset)) return record(fault);
  if (count == 0) return cudaSuccess;
  if (!registry().covers(device_pointer, count)) return record(cudaErrorInvalidValue);
  std::memset(device_pointer, value, count);
  return cudaSuccess;
}
