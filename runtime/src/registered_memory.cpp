// Registered host memory: cudaHostRegister, cudaHostUnregister, cudaHostGetDevicePointer, and
// cudaPointerGetAttributes for every kind of address. In strict mode each registration's device
// address is a second mapping of its pages (strict_memory.h), so that the host address given to
// a kernel is caught, as a GPU that cannot use host pointers faults on it.
#include "registered_memory.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>

#include "devices.h"
#include "orza_host/memory.h"
#include "orza_host/runtime.h"
#include "runtime_state.h"
#include "streams.h"
#include "strict.h"
#include "strict_memory.h"

namespace {

using orza_host::detail::record;

struct Registration {
  std::uintptr_t host;
  std::size_t size;
  std::uintptr_t device;  // the host address unless strict mode made a device address
  int device_id;
  bool aliased;
  std::size_t entry;  // strict mode, aliased: the mapping of the device address
};

// Taken by the forking thread across fork(), so that a child finds every registration whole;
// never held while another lock of the runtime is taken, except the strict mappings' own.
struct Registrations {
  std::mutex mutex;
  std::map<std::uintptr_t, Registration> by_host;
  std::map<std::uintptr_t, std::uintptr_t> by_device;  // aliased: device address -> host address
  std::atomic<std::size_t> count{0};                   // read without the lock
};

Registrations* registrations_instance = nullptr;

void unshare_in_child() {
  Registrations& r = *registrations_instance;
  for (const auto& [host, registration] : r.by_host) {
    if (registration.aliased) orza_host::detail::strict_unshare_in_child(registration.entry);
  }
  r.mutex.unlock();
}

Registrations& registrations() {
  static const bool made = [] {
    registrations_instance = new Registrations;  // outlives every static destructor
    pthread_atfork([] { registrations_instance->mutex.lock(); },
                   [] { registrations_instance->mutex.unlock(); }, unshare_in_child);
    return true;
  }();
  (void)made;
  return *registrations_instance;
}

std::size_t page_size() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The first page and the end of the last page that hold a registration's bytes.
std::uintptr_t first_page(std::uintptr_t host) {
  return host / page_size() * page_size();
}
std::uintptr_t pages_end(std::uintptr_t host, std::size_t size) {
  return (host + size + page_size() - 1) / page_size() * page_size();
}

// The registration whose host address range holds `address`, or null. Under the lock.
const Registration* at_host_locked(Registrations& r, std::uintptr_t address) {
  auto it = r.by_host.upper_bound(address);
  if (it == r.by_host.begin()) return nullptr;
  --it;
  return address - it->first < it->second.size ? &it->second : nullptr;
}

// The aliased registration whose device address range holds `address`, or null.
const Registration* at_device_locked(Registrations& r, std::uintptr_t address) {
  auto it = r.by_device.upper_bound(address);
  if (it == r.by_device.begin()) return nullptr;
  --it;
  const Registration& registration = r.by_host.at(it->second);
  return address - it->first < registration.size ? &registration : nullptr;
}

}  // namespace

namespace orza_host::detail {

bool find_registered(const void* address, RegisteredRange* range) {
  Registrations& r = registrations();
  if (r.count.load(std::memory_order_acquire) == 0) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::lock_guard lock(r.mutex);
  bool at_host = true;
  const Registration* found = at_host_locked(r, at);
  if (found == nullptr) {
    found = at_device_locked(r, at);
    at_host = false;
  }
  if (found == nullptr) return false;
  if (range != nullptr) {
    *range = RegisteredRange{reinterpret_cast<const void*>(found->host),
                             reinterpret_cast<const void*>(found->device), found->size,
                             found->device_id, at_host};
  }
  return true;
}

bool registered_device_covers(const void* address, std::size_t count) {
  RegisteredRange range{};
  if (!find_registered(address, &range)) return false;
  // In strict mode an aliased registration's host address is not a device address.
  if (range.at_host_address && range.host != range.device) return false;
  const std::size_t offset = static_cast<std::size_t>(
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(range.device));
  return count <= range.size - offset;
}

}  // namespace orza_host::detail

namespace orza_host {

bool find_registered_host_memory(const void* address, RegisteredHostMemory* registered) {
  detail::RegisteredRange range{};
  if (!detail::find_registered(address, &range)) return false;
  if (registered != nullptr) {
    const auto start =
        reinterpret_cast<std::uintptr_t>(range.at_host_address ? range.host : range.device);
    const auto offset = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(address) - start);
    *registered = RegisteredHostMemory{range.host, range.device, range.size, range.size - offset};
  }
  return true;
}

}  // namespace orza_host

cudaError_t cudaHostRegister(void* host, std::size_t size, unsigned int flags) {
  constexpr unsigned known = cudaHostRegisterPortable | cudaHostRegisterMapped |
                             cudaHostRegisterIoMemory | cudaHostRegisterReadOnly;
  if (host == nullptr || size == 0 || (flags & ~known) != 0) return record(cudaErrorInvalidValue);
  if ((flags & cudaHostRegisterIoMemory) != 0) return record(cudaErrorNotSupported);
  const auto start = reinterpret_cast<std::uintptr_t>(host);
  if (size > UINTPTR_MAX - start - page_size()) return record(cudaErrorInvalidValue);
  Registrations& r = registrations();
  std::lock_guard lock(r.mutex);
  // Pages are registered whole: a range that shares a page with a registration is refused.
  const std::uintptr_t first = first_page(start);
  const std::uintptr_t end = pages_end(start, size);
  auto after = r.by_host.lower_bound(end);
  if (after != r.by_host.begin()) {
    const Registration& before = std::prev(after)->second;
    if (pages_end(before.host, before.size) > first) {
      return record(cudaErrorHostMemoryAlreadyRegistered);
    }
  }
  Registration registration{start, size, start, orza_host::detail::current_device(), false, 0};
  if (orza_host::detail::strict()) {
    void* device = orza_host::detail::strict_alias(
        host, size, (flags & cudaHostRegisterReadOnly) != 0, &registration.entry);
    if (device != nullptr) {
      registration.device = reinterpret_cast<std::uintptr_t>(device);
      registration.aliased = true;
    }
  }
  r.by_host.emplace(start, registration);
  if (registration.aliased) r.by_device.emplace(registration.device, start);
  r.count.fetch_add(1, std::memory_order_release);
  return cudaSuccess;
}

cudaError_t cudaHostUnregister(void* host) {
  const bool strict = orza_host::detail::strict();
  // As cudaFree: default mode waits for queued work, strict mode reports what still uses it.
  if (!strict) orza_host::detail::wait_for_streams();
  Registrations& r = registrations();
  const auto start = reinterpret_cast<std::uintptr_t>(host);
  Registration registration{};
  {
    std::lock_guard lock(r.mutex);
    const auto it = r.by_host.find(start);
    if (host == nullptr || it == r.by_host.end()) {
      return record(cudaErrorHostMemoryNotRegistered);
    }
    registration = it->second;
    r.by_host.erase(it);
    if (registration.aliased) r.by_device.erase(registration.device);
    r.count.fetch_sub(1, std::memory_order_release);
  }
  if (registration.aliased) {
    if (orza_host::detail::used_by_queued_work(registration.device)) {
      orza_host::detail::strict_report(
          "cudaHostUnregister(%p) of host memory (%zu bytes) whose device address %p queued work "
          "still uses (it may run after the unregistration)",
          host, registration.size, reinterpret_cast<void*>(registration.device));
    }
    orza_host::detail::strict_unalias(registration.entry);
  }
  return cudaSuccess;
}

cudaError_t cudaHostGetDevicePointer(void** device_pointer, void* host, unsigned int flags) {
  if (device_pointer == nullptr || flags != 0) return record(cudaErrorInvalidValue);
  orza_host::detail::RegisteredRange range{};
  if (!orza_host::detail::find_registered(host, &range) || !range.at_host_address) {
    return record(cudaErrorInvalidValue);
  }
  *device_pointer =
      static_cast<unsigned char*>(const_cast<void*>(range.device)) +
      (static_cast<const unsigned char*>(host) - static_cast<const unsigned char*>(range.host));
  return cudaSuccess;
}

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* address) {
  if (attributes == nullptr) return record(cudaErrorInvalidValue);
  auto* const pointer = const_cast<void*>(address);
  orza_host::DeviceAllocation allocation{};
  if (address != nullptr && orza_host::find_device_allocation(address, &allocation)) {
    *attributes = cudaPointerAttributes{cudaMemoryTypeDevice, allocation.device, pointer, nullptr};
    return cudaSuccess;
  }
  orza_host::detail::RegisteredRange range{};
  if (address != nullptr && orza_host::detail::find_registered(address, &range)) {
    const std::ptrdiff_t offset =
        static_cast<const unsigned char*>(address) -
        static_cast<const unsigned char*>(range.at_host_address ? range.host : range.device);
    auto at = [offset](const void* start) {
      return static_cast<unsigned char*>(const_cast<void*>(start)) + offset;
    };
    *attributes = cudaPointerAttributes{cudaMemoryTypeHost, range.device_id, at(range.device),
                                        at(range.host)};
    return cudaSuccess;
  }
  *attributes = cudaPointerAttributes{cudaMemoryTypeUnregistered, -2, nullptr, pointer};
  return cudaSuccess;
}
