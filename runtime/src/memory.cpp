// Device memory: host memory with CUDA's 256-byte alignment, tracked so that a bad free or a
// copy outside any allocation is refused, and so that tests can read bytes in use and at peak.
#include "orza_host/memory.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "block_cache.h"
#include "device_memory_size.h"
#include "devices.h"
#include "memory_ops.h"
#include "registered_memory.h"
#include "runtime_state.h"
#include "settings.h"
#include "streams.h"
#include "strict.h"
#include "strict_memory.h"

namespace {

constexpr std::size_t kDeviceAlignment = 256;
// Large blocks start and end on a huge-page boundary, whole pages that the kept-block cache may
// hand back to the kernel (block_cache.h). They get transparent huge pages only when
// ORZA_HOST_HUGE_PAGES asks: huge pages cut the TLB misses of a large table's random reads, but a
// huge page of memory that the machine has not backed yet can be several times slower to fault
// in than the same bytes in 4 KiB pages (on a virtual machine whose host backs the guest's memory
// 4 KiB at a time), and a process's first large call touches only such memory. Later calls take
// kept blocks, already faulted in.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// ORZA_HOST_HUGE_PAGES: a boolean, read once per process; off when unset.
bool huge_pages_asked() {
  static const bool asked = [] {
    const char* value = std::getenv("ORZA_HOST_HUGE_PAGES");
    if (value == nullptr) return false;
    if (const std::optional<bool> on = orza_host::detail::parse_boolean(value)) return *on;
    orza_host::detail::report_setting("ORZA_HOST_HUGE_PAGES", value,
                                      "1, true, yes, on, 0, false, no, off (any case)",
                                      "large blocks get 4 KiB pages");
    return false;
  }();
  return asked;
}
// Requests from this size on are checked against what the machine can back now.
constexpr std::size_t kBackingCheck = std::size_t{64} << 20;

struct Registry {
  std::mutex mutex;
  std::map<std::uintptr_t, std::size_t> allocations;  // start -> size
  std::size_t in_use = 0;
  std::size_t peak = 0;

  // True if [address, address + count) lies inside one allocation.
  bool in_one_block(const void* address, std::size_t count) {
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    std::lock_guard lock(mutex);
    auto it = allocations.upper_bound(start);
    if (it == allocations.begin()) return false;
    --it;
    return start - it->first <= it->second && count <= it->second - (start - it->first);
  }
  // ... or at the device address of one registration of host memory.
  bool covers(const void* address, std::size_t count) {
    return in_one_block(address, count) ||
           orza_host::detail::registered_device_covers(address, count);
  }
};

Registry& registry() {
  static Registry* instance = [] {
    auto* made = new Registry;  // outlives every static destructor
    // Held by the forking thread across fork(): a child never inherits it locked by a thread
    // that does not exist there.
    pthread_atfork([] { registry().mutex.lock(); }, [] { registry().mutex.unlock(); },
                   [] { registry().mutex.unlock(); });
    return made;
  }();
  return *instance;
}

std::size_t round_up(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// The alignment a host block of `size` device bytes is allocated at.
std::size_t alignment_for(std::size_t size) {
  return size >= kHugePage ? kHugePage : kDeviceAlignment;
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
    *allocation = DeviceAllocation{reinterpret_cast<const void*>(it->first), it->second,
                                   detail::strict() ? detail::strict_device_of(address) : 0};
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
    // Blocks kept for reuse hold memory that this block may need.
    orza_host::detail::free_kept_blocks();
    if (size > orza_host::detail::backable_bytes()) return record(cudaErrorMemoryAllocation);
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
  void* memory = nullptr;
  const std::size_t alignment = alignment_for(size);
  const bool huge = alignment == kHugePage && huge_pages_asked();
  if (orza_host::detail::strict()) {
    memory = orza_host::detail::strict_allocate(size, orza_host::detail::current_device());
  } else {
    const std::size_t rounded = round_up(size, alignment);
    memory = orza_host::detail::take_kept_block(rounded, alignment);
    if (memory == nullptr) {
      memory = std::aligned_alloc(alignment, rounded);
      if (memory == nullptr) {
        orza_host::detail::free_kept_blocks();
        memory = std::aligned_alloc(alignment, rounded);
      }
      if (memory != nullptr && huge) madvise(memory, rounded, MADV_HUGEPAGE);
    }
  }
  if (memory == nullptr) {
    std::lock_guard lock(r.mutex);
    r.in_use -= size;
    return record(cudaErrorMemoryAllocation);
  }
  {
    std::lock_guard lock(r.mutex);
    r.allocations.emplace(reinterpret_cast<std::uintptr_t>(memory), size);
  }
  *device_pointer = memory;
  return cudaSuccess;
}

cudaError_t cudaFree(void* device_pointer) {
  if (device_pointer == nullptr) return cudaSuccess;
  const bool strict = orza_host::detail::strict();
  // CUDA's free may wait for the device, or may not: strict mode does not, and reports a block
  // that queued work still uses.
  if (!strict) orza_host::detail::wait_for_streams();
  if (const cudaError_t fault = take_fault(orza_host::kFree)) return record(fault);
  Registry& r = registry();
  const auto start = reinterpret_cast<std::uintptr_t>(device_pointer);
  std::size_t size = 0;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.allocations.find(start);
    if (it == r.allocations.end()) return record(cudaErrorInvalidValue);
    size = it->second;
  }
  if (strict && orza_host::detail::used_by_queued_work(start)) {
    orza_host::detail::strict_report(
        "cudaFree(%p) of a block of %zu bytes that queued work still uses (it may run after "
        "the free)",
        device_pointer, size);
  }
  {
    std::lock_guard lock(r.mutex);
    auto it = r.allocations.find(start);
    if (it == r.allocations.end()) return record(cudaErrorInvalidValue);
    r.in_use -= it->second;
    r.allocations.erase(it);
  }
  if (strict) {
    if (!orza_host::detail::strict_release(device_pointer)) std::free(device_pointer);
    return cudaSuccess;
  }
  const std::size_t alignment = alignment_for(size);
  if (!orza_host::detail::keep_freed_block(device_pointer, round_up(size, alignment), alignment)) {
    std::free(device_pointer);
  }
  return cudaSuccess;
}

namespace {

// The checks a copy passes when it is asked for.
cudaError_t check_copy(void* destination, const void* source, std::size_t count,
                       cudaMemcpyKind kind) {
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
  return cudaSuccess;
}

cudaError_t check_fill(void* device_pointer, std::size_t count) {
  if (count == 0 || registry().covers(device_pointer, count)) return cudaSuccess;
  return record(cudaErrorInvalidValue);
}

// Large copies and fills go in pieces, between which a cancelled call stops (orza_host/cancel.h):
// hundreds of megabytes of fresh memory take a second of page faults on a small machine. False
// when `cancel` stopped them.
constexpr std::size_t kPieceBytes = std::size_t{64} << 20;

bool cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

bool copy_in_pieces(void* destination, const void* source, std::size_t count,
                    const std::atomic<bool>* cancel) {
  auto* to = static_cast<std::byte*>(destination);
  const auto* from = static_cast<const std::byte*>(source);
  const bool apart = to + count <= from || from + count <= to;
  if (!apart || count <= kPieceBytes) {
    if (count != 0) std::memmove(destination, source, count);
    return true;
  }
  for (std::size_t done = 0; done < count; done += kPieceBytes) {
    if (cancelled(cancel)) return false;
    std::memcpy(to + done, from + done, std::min(kPieceBytes, count - done));
  }
  return true;
}

bool fill_in_pieces(void* device_pointer, int value, std::size_t count,
                    const std::atomic<bool>* cancel) {
  auto* to = static_cast<std::byte*>(device_pointer);
  for (std::size_t done = 0; done < count; done += kPieceBytes) {
    if (count > kPieceBytes && cancelled(cancel)) return false;
    std::memset(to + done, value, std::min(kPieceBytes, count - done));
  }
  return true;
}

// Strict mode: a copy between device blocks and a fill are queued on the default stream and
// return at once; a copy that involves host memory first waits for the default stream, as
// CUDA's copies to and from pageable memory do.
cudaError_t strict_copy(void* destination, const void* source, std::size_t count,
                        cudaMemcpyKind kind) {
  if (const cudaError_t refused = check_copy(destination, source, count, kind)) return refused;
  if (count == 0) return cudaSuccess;
  Registry& r = registry();
  // Registered host memory is copied as CUDA copies pinned memory: before the call returns.
  const bool device_to_device = (kind == cudaMemcpyDeviceToDevice || kind == cudaMemcpyDefault) &&
                                r.in_one_block(destination, count) && r.in_one_block(source, count);
  if (device_to_device) {
    const void* ends[2] = {destination, source};
    const std::atomic<bool>* const cancel = orza_host::detail::calling_cancel_flag();
    const cudaError_t queued = orza_host::detail::enqueue(
        nullptr,
        [=] {
          return copy_in_pieces(destination, source, count, cancel) ? cudaSuccess
                                                                    : orzaHostErrorCancelled;
        },
        orza_host::detail::referenced_allocations(ends, sizeof ends));
    return queued == cudaSuccess ? cudaSuccess : record(queued);
  }
  if (const cudaError_t failed = orza_host::detail::synchronize_default_stream()) {
    return record(failed);
  }
  std::memmove(destination, source, count);
  return cudaSuccess;
}

}  // namespace

namespace orza_host::detail {

cudaError_t copy_now(void* destination, const void* source, std::size_t count,
                     cudaMemcpyKind kind) {
  if (const cudaError_t refused = check_copy(destination, source, count, kind)) return refused;
  if (!copy_in_pieces(destination, source, count, calling_cancel_flag())) {
    return record(orzaHostErrorCancelled);
  }
  return cudaSuccess;
}

cudaError_t fill_now(void* device_pointer, int value, std::size_t count) {
  if (const cudaError_t refused = check_fill(device_pointer, count)) return refused;
  if (!fill_in_pieces(device_pointer, value, count, calling_cancel_flag())) {
    return record(orzaHostErrorCancelled);
  }
  return cudaSuccess;
}

}  // namespace orza_host::detail

cudaError_t cudaMemcpy(void* destination, const void* source, std::size_t count,
                       cudaMemcpyKind kind) {
  if (orza_host::detail::strict()) {
    if (const cudaError_t fault = take_fault(orza_host::kCopy)) return record(fault);
    return strict_copy(destination, source, count, kind);
  }
  orza_host::detail::wait_for_streams();  // the legacy default stream follows the streams
  if (const cudaError_t fault = take_fault(orza_host::kCopy)) return record(fault);
  return orza_host::detail::copy_now(destination, source, count, kind);
}

cudaError_t cudaMemset(void* device_pointer, int value, std::size_t count) {
  if (orza_host::detail::strict()) {
    if (const cudaError_t fault = take_fault(orza_host::kMemset)) return record(fault);
    if (const cudaError_t refused = check_fill(device_pointer, count)) return refused;
    if (count == 0) return cudaSuccess;
    const std::atomic<bool>* const cancel = orza_host::detail::calling_cancel_flag();
    const cudaError_t queued = orza_host::detail::enqueue(
        nullptr,
        [=] {
          return fill_in_pieces(device_pointer, value, count, cancel) ? cudaSuccess
                                                                      : orzaHostErrorCancelled;
        },
        orza_host::detail::referenced_allocations(&device_pointer, sizeof device_pointer));
    return queued == cudaSuccess ? cudaSuccess : record(queued);
  }
  orza_host::detail::wait_for_streams();
  if (const cudaError_t fault = take_fault(orza_host::kMemset)) return record(fault);
  return orza_host::detail::fill_now(device_pointer, value, count);
}
