// Host memory registered with cudaHostRegister for tests of the host backend: page-aligned, filled from a vector,
// with its host address and its device address (which differ under the strict host runtime).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orza_host/runtime.h"

namespace orza_test {

template <class T>
class RegisteredHostBuffer {
 public:
  explicit RegisteredHostBuffer(const std::vector<T>& values, unsigned flags = 0)
      : count_(values.size()) {
    const std::size_t bytes = (count_ * sizeof(T) + kPage - 1) / kPage * kPage;
    host_ = static_cast<T*>(std::aligned_alloc(kPage, bytes == 0 ? kPage : bytes));
    if (!values.empty()) std::memcpy(host_, values.data(), count_ * sizeof(T));
    EXPECT_EQ(cudaHostRegister(host_, count_ * sizeof(T), flags), cudaSuccess);
    void* device = nullptr;
    EXPECT_EQ(cudaHostGetDevicePointer(&device, host_, 0), cudaSuccess);
    device_ = static_cast<T*>(device);
  }
  ~RegisteredHostBuffer() {
    if (registered_) {
      EXPECT_EQ(cudaHostUnregister(host_), cudaSuccess);
    }
    std::free(host_);
  }
  RegisteredHostBuffer(const RegisteredHostBuffer&) = delete;
  RegisteredHostBuffer& operator=(const RegisteredHostBuffer&) = delete;

  T* host() const { return host_; }
  T* device() const { return device_; }
  std::vector<T> read() const { return std::vector<T>(host_, host_ + count_); }
  void unregister() {
    EXPECT_EQ(cudaHostUnregister(host_), cudaSuccess);
    registered_ = false;
  }

 private:
  static constexpr std::size_t kPage = 4096;
  std::size_t count_;
  T* host_ = nullptr;
  T* device_ = nullptr;
  bool registered_ = true;
};

}  // namespace orza_test
