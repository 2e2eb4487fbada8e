#include "host_outputs.h"

#include <cstdlib>
#include <limits>
#include <string>

#include "orza_config.h"
#include "orza_runtime.h"
#include "out_of_memory.h"

namespace nb = nanobind;

namespace orza_python {

namespace {

struct HostOutput {
  void* data;
  nb::capsule owner;  // frees the memory with the last array that uses it
};

// `bytes` of host memory (at least one byte is allocated).
HostOutput NewHostOutput(std::size_t bytes) {
  const std::size_t size = bytes == 0 ? 1 : bytes;
#if ORZA_BACKEND_HOST
  if (size >= kReusedOutputBytes) {
    void* device = nullptr;
    if (cudaMalloc(&device, size) == cudaSuccess) {
      return {device, nb::capsule(device, [](void* p) noexcept { (void)cudaFree(p); })};
    }
    (void)cudaGetLastError();  // not the library's error: plain memory will do
  }
#endif
  void* host = std::malloc(size);
  if (host == nullptr) {
    throw OutOfMemory("orza_hash: " + std::to_string(bytes) +
                      " bytes of host memory could not be had");
  }
  return {host, nb::capsule(host, [](void* p) noexcept { std::free(p); })};
}

}  // namespace

nb::ndarray<nb::numpy> NewHostArray(std::size_t count, nb::dlpack::dtype dtype) {
  const std::size_t element = (std::size_t{dtype.bits} * dtype.lanes + 7) / 8;
  if (element != 0 && count > std::numeric_limits<std::size_t>::max() / element) {
    throw OutOfMemory("orza_hash: " + std::to_string(count) +
                      " elements do not fit the address space");
  }
  HostOutput output = NewHostOutput(count * element);
  const std::size_t shape[1] = {count};
  return nb::ndarray<nb::numpy>(output.data, 1, shape, output.owner, nullptr, dtype);
}

}  // namespace orza_python
