// A device array that frees itself: what a build allocates for its own use, or allocates ahead
// of changing the table, is held here until it is handed over (release) or the build ends,
// whichever way it ends.
#pragma once

#include <cstddef>
#include <utility>

#include "common/error_check.h"

namespace Kesto::CuckooHashing {

// Frees an array that a table owns. A sticky fault ends the process; a free that fails otherwise
// is tried once more, and then given up: a release must go on.
void FreeDeviceArray(void* array);

template <class T>
class OwnedDeviceArray {
 public:
  OwnedDeviceArray() = default;
  // Allocates `count` elements (none for 0); a refused allocation throws DeviceFailure.
  explicit OwnedDeviceArray(std::size_t count) {
    if (count != 0) ORZA_ALLOCATE(cudaMalloc(&array_, sizeof(T) * count));
  }
  ~OwnedDeviceArray() { FreeDeviceArray(array_); }
  OwnedDeviceArray(OwnedDeviceArray&& other) noexcept
      : array_(std::exchange(other.array_, nullptr)) {}
  OwnedDeviceArray& operator=(OwnedDeviceArray&& other) noexcept {
    std::swap(array_, other.array_);
    return *this;
  }
  OwnedDeviceArray(const OwnedDeviceArray&) = delete;
  OwnedDeviceArray& operator=(const OwnedDeviceArray&) = delete;

  T* get() const { return array_; }
  // Hands the array over; the caller frees it from here on.
  T* release() { return std::exchange(array_, nullptr); }

 private:
  T* array_ = nullptr;
};

}  // namespace Kesto::CuckooHashing
