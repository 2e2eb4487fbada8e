#include "device_words.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "out_of_memory.h"

namespace orza_python {

void CheckRuntime(cudaError_t error, const char* what) {
  if (error == cudaSuccess) return;
  (void)cudaGetLastError();
  throw std::runtime_error(std::string("orza_hash: ") + what + ": " + cudaGetErrorString(error));
}

DeviceWords DeviceWords::Allocate(std::size_t count) {
  if (count > SIZE_MAX / sizeof(unsigned)) {
    throw OutOfMemory("orza_hash: " + std::to_string(count) +
                      " words do not fit the address space");
  }
  void* data = nullptr;
  if (count != 0 && cudaMalloc(&data, count * sizeof(unsigned)) != cudaSuccess) {
    (void)cudaGetLastError();
    throw OutOfMemory("orza_hash: device memory for " + std::to_string(count) +
                      " words could not be had");
  }
  return {static_cast<unsigned*>(data), count, true};
}

DeviceWords::DeviceWords(DeviceWords&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      owned_(std::exchange(other.owned_, false)) {}

DeviceWords& DeviceWords::operator=(DeviceWords&& other) noexcept {
  if (this != &other) {
    DeviceWords old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    count_ = std::exchange(other.count_, 0);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

DeviceWords::~DeviceWords() {
  if (owned_ && data_ != nullptr) (void)cudaFree(data_);
}

DeviceWords UploadWords(const unsigned* source, std::size_t count) {
  DeviceWords words = DeviceWords::Allocate(count);
  if (count != 0) {
    CheckRuntime(cudaMemcpy(words.data(), source, count * sizeof(unsigned), cudaMemcpyHostToDevice),
                 "copy to the device");
  }
  return words;
}

void DownloadWords(unsigned* destination, const unsigned* source, std::size_t count) {
  if (count == 0) return;
  CheckRuntime(cudaMemcpy(destination, source, count * sizeof(unsigned), cudaMemcpyDeviceToHost),
               "copy from the device");
}

DeviceWords CopyWords(const unsigned* source, std::size_t count) {
  DeviceWords words = DeviceWords::Allocate(count);
  if (count != 0) {
    CheckRuntime(
        cudaMemcpy(words.data(), source, count * sizeof(unsigned), cudaMemcpyDeviceToDevice),
        "copy on the device");
  }
  return words;
}

}  // namespace orza_python
