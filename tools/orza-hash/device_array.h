// A device array owned by the tool; a failing runtime call ends the tool with its message.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "orza_runtime.h"

namespace orza_tool {

inline void CheckCuda(cudaError_t error, const char* what) {
  if (error == cudaSuccess) return;
  std::fprintf(stderr, "orza-hash: %s: %s\n", what, cudaGetErrorString(error));
  std::exit(2);
}

template <class T>
class DeviceArray {
 public:
  explicit DeviceArray(std::size_t count) : count_(count) {
    CheckCuda(cudaMalloc(&data_, sizeof(T) * (count == 0 ? 1 : count)), "device allocation");
  }
  explicit DeviceArray(const std::vector<T>& host) : DeviceArray(host.size()) {
    CheckCuda(cudaMemcpy(data_, host.data(), sizeof(T) * count_, cudaMemcpyHostToDevice),
              "copy to the device");
  }
  ~DeviceArray() { cudaFree(data_); }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;

  T* get() const { return data_; }
  std::vector<T> Download() const {
    std::vector<T> host(count_);
    CheckCuda(cudaMemcpy(host.data(), data_, sizeof(T) * count_, cudaMemcpyDeviceToHost),
              "copy from the device");
    return host;
  }

 private:
  T* data_ = nullptr;
  std::size_t count_;
};

}  // namespace orza_tool
