// What the host runtime knows about device memory beyond the CUDA runtime's calls: every block
// that cudaMalloc handed out and cudaFree has not taken back.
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

}  // namespace orza_host
