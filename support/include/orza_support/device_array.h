// A device array for the programs around the library (the tool, the tests, the Python module):
// owned (freed with the object) or borrowed from a caller, filled from and read back into host
// memory through the runtime API. What a failed runtime call does is the owner's choice, given
// as a policy:
//   static void Failed(ArrayStep step, cudaError_t error, std::size_t count);
// which may return (the array goes on as if the call had done nothing) or not (it ends the
// program or throws), and
//   static constexpr std::size_t kSpareBytes;
// the bytes allocated past the elements. With none, an empty array allocates nothing and holds
// null; with some, every array is an allocation that ends that many bytes after its elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "orza_runtime.h"

namespace orza_support {

// The runtime call that failed.
enum class ArrayStep {
  kSize,      // the elements' bytes do not fit a size_t (no call was made)
  kAllocate,  // cudaMalloc
  kUpload,    // a copy to the device
  kDownload,  // a copy from the device, or the wait before it
  kCopy,      // a copy on the device
};

// "device allocation", "copy to the device", ...: the step as the tool and the module name it.
const char* StepName(ArrayStep step);

template <class T, class Policy>
class DeviceArray {
 public:
  DeviceArray() = default;
  // `count` uninitialised elements.
  explicit DeviceArray(std::size_t count) : count_(count), owned_(true) {
    if (count > (SIZE_MAX - Policy::kSpareBytes) / sizeof(T)) {
      Policy::Failed(ArrayStep::kSize, cudaErrorMemoryAllocation, count);
      count_ = 0;
      return;
    }
    const std::size_t bytes = count * sizeof(T) + Policy::kSpareBytes;
    if (bytes == 0) return;
    void* data = nullptr;
    if (const cudaError_t error = cudaMalloc(&data, bytes); error != cudaSuccess) {
      Policy::Failed(ArrayStep::kAllocate, error, count);
      count_ = 0;
      return;
    }
    data_ = static_cast<T*>(data);
  }
  // A copy of `count` host elements.
  DeviceArray(const T* host, std::size_t count) : DeviceArray(count) { Write(host, count); }
  explicit DeviceArray(const std::vector<T>& host) : DeviceArray(host.data(), host.size()) {}

  // A caller's device array of `count` elements; the caller keeps it alive.
  static DeviceArray Borrow(T* data, std::size_t count) { return DeviceArray(data, count, false); }
  // A device-to-device copy of `count` elements into a new array.
  static DeviceArray Copy(const T* device, std::size_t count) {
    DeviceArray array(count);
    if (count != 0 && array.data_ != nullptr) {
      Check(ArrayStep::kCopy,
            cudaMemcpy(array.data_, device, count * sizeof(T), cudaMemcpyDeviceToDevice), count);
    }
    return array;
  }

  DeviceArray(DeviceArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        count_(std::exchange(other.count_, 0)),
        owned_(std::exchange(other.owned_, false)) {}
  DeviceArray& operator=(DeviceArray&& other) noexcept {
    if (this != &other) {
      DeviceArray old(std::move(*this));
      data_ = std::exchange(other.data_, nullptr);
      count_ = std::exchange(other.count_, 0);
      owned_ = std::exchange(other.owned_, false);
    }
    return *this;
  }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;
  ~DeviceArray() {
    if (owned_ && data_ != nullptr) (void)cudaFree(data_);
  }

  T* get() const { return data_; }
  std::size_t size() const { return count_; }
  bool owned() const { return owned_; }

  // Copies `count` (at most size()) host elements to the start of the array.
  void Write(const T* host, std::size_t count) {
    if (count > count_) {
      Policy::Failed(ArrayStep::kUpload, cudaErrorInvalidValue, count);
      return;
    }
    if (count == 0) return;
    Check(ArrayStep::kUpload, cudaMemcpy(data_, host, count * sizeof(T), cudaMemcpyHostToDevice),
          count);
  }
  void Write(const std::vector<T>& host) { Write(host.data(), host.size()); }
  // Copies the elements to `host`, without waiting for other streams.
  void CopyTo(T* host) const {
    if (count_ == 0) return;
    Check(ArrayStep::kDownload, cudaMemcpy(host, data_, count_ * sizeof(T), cudaMemcpyDeviceToHost),
          count_);
  }
  // Waits for the device, then copies the elements to the host.
  std::vector<T> Read() const {
    std::vector<T> host(count_);
    Check(ArrayStep::kDownload, cudaDeviceSynchronize(), count_);
    CopyTo(host.data());
    return host;
  }

 private:
  DeviceArray(T* data, std::size_t count, bool owned) : data_(data), count_(count), owned_(owned) {}

  static void Check(ArrayStep step, cudaError_t error, std::size_t count) {
    if (error != cudaSuccess) Policy::Failed(step, error, count);
  }

  T* data_ = nullptr;
  std::size_t count_ = 0;
  bool owned_ = false;
};

}  // namespace orza_support
