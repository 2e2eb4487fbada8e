// What the host runtime knows about device memory beyond the CUDA runtime's calls: every block
// that cudaMalloc handed out and cudaFree has not taken back, and every range of host memory
// that cudaHostRegister registered and cudaHostUnregister has not taken back.
#pragma once

#include <cstddef>

#include "orza_host/export.h"

namespace orza_host {

struct DeviceAllocation {
  const void* start;
  std::size_t bytes;  // as requested from cudaMalloc
  int device;         // the device that was current at the cudaMalloc
};

// The live device allocation that holds `address` (start <= address < start + bytes). False for
// any other address: null, host memory, a freed block, or the end of a block.
ORZA_HOST_API bool find_device_allocation(const void* address, DeviceAllocation* allocation);

struct RegisteredHostMemory {
  const void* host;    // the registered range's first byte at its host address
  const void* device;  // ... and at its device address (the host address in default mode)
  std::size_t bytes;   // as registered
  std::size_t bytes_from_address;  // from the address looked up to the end of the range
};

// The registration that holds `address`, at its host or at its device address. False for any
// other address.
ORZA_HOST_API bool find_registered_host_memory(const void* address,
                                               RegisteredHostMemory* registered);

}  // namespace orza_host
