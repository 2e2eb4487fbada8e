// Registered host memory inside the runtime: what copies, fills and launches need to know of it.
#pragma once

#include <cstddef>

namespace orza_host::detail {

struct RegisteredRange {
  const void* host;    // the registered range's first byte, at its host address
  const void* device;  // ... and at its device address (the host address in default mode)
  std::size_t size;
  int device_id;         // the device current at the registration
  bool at_host_address;  // the address looked up lies at the host address (not only the device's)
};

// The registration that `address` lies in, by its host address or its device address; false
// for any other address. Cheap when nothing is registered.
bool find_registered(const void* address, RegisteredRange* range);

// Whether [address, address + count) lies at the device address of one registration, as a copy
// or a fill on the device side may use it.
bool registered_device_covers(const void* address, std::size_t count);

}  // namespace orza_host::detail
