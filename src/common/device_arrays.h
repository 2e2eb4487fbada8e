// Whether an array that a caller hands to the library can be used on the device. The two
// backends know different things, and this is the one place where they differ:
//   - host backend: the host runtime knows every device allocation, so an array must lie within
//     one live allocation for all its bytes (a host address, a freed block or a block that is too
//     short is refused), or within one registration of host memory at its device address (as
//     the cuda backend checks it, below, and for its length);
//   - cuda backend: cudaPointerGetAttributes must call the address device-accessible (device or
//     managed memory, or registered host memory at its device address); the length of an array
//     cannot be checked there.
#pragma once

#include <cstddef>

#include "orza_runtime.h"

namespace Kesto::CuckooHashing {

enum class ArrayState {
  kUsable,
  kNull,
  kNotDeviceMemory,  // a host address or a freed block
  kTooShort,         // host backend only: its allocation (or registration) ends before `bytes` do
  kOtherDevice,      // memory of a device other than the current one
};

struct ArrayCheck {
  ArrayState state;
  std::size_t bytes_available;  // for kTooShort: from the array to the end of its allocation
  int device = 0;               // for kOtherDevice: the array's device, and the current one
  int expected_device = 0;
};

// Checks `bytes` bytes from `array`; a null array is kNull whatever `bytes` is.
ArrayCheck CheckDeviceArray(const void* array, std::size_t bytes);

// Whether work may be queued on `stream`: on the host backend, the default stream or a live
// one (a destroyed or invented handle is refused); the cuda backend cannot tell without using
// the handle, so it accepts every one.
bool StreamIsUsable(cudaStream_t stream);

}  // namespace Kesto::CuckooHashing
