// 32-bit words in device memory, the only arrays the exported functions take: either allocated
// here (and freed with the object) or borrowed from a caller's device array.
#pragma once

#include <cstddef>

#include "orza_runtime.h"

namespace orza_python {

class DeviceWords {
 public:
  // `count` uninitialised words; throws std::bad_alloc (MemoryError) when the device has no room.
  static DeviceWords Allocate(std::size_t count);
  // A caller's device array of `count` words; the caller keeps it alive.
  static DeviceWords Borrow(unsigned* data, std::size_t count) { return {data, count, false}; }

  DeviceWords() = default;
  DeviceWords(DeviceWords&& other) noexcept;
  DeviceWords& operator=(DeviceWords&& other) noexcept;
  DeviceWords(const DeviceWords&) = delete;
  DeviceWords& operator=(const DeviceWords&) = delete;
  ~DeviceWords();

  unsigned* data() const { return data_; }
  std::size_t size() const { return count_; }
  bool owned() const { return owned_; }

 private:
  DeviceWords(unsigned* data, std::size_t count, bool owned)
      : data_(data), count_(count), owned_(owned) {}

  unsigned* data_ = nullptr;
  std::size_t count_ = 0;
  bool owned_ = false;
};

// Copies `count` words from `source` (host memory) into a new device array.
DeviceWords UploadWords(const unsigned* source, std::size_t count);
// Copies `count` words of device memory to `destination` (host memory).
void DownloadWords(unsigned* destination, const unsigned* source, std::size_t count);
// A device-to-device copy of `count` words into a new array.
DeviceWords CopyWords(const unsigned* source, std::size_t count);

// Throws std::runtime_error naming `what` when a runtime call failed, after clearing the
// runtime's last error (the library would otherwise take it for one of its own).
void CheckRuntime(cudaError_t error, const char* what);

}  // namespace orza_python
