#include "host_outputs.h"

#include <cstdlib>
#include <string>

#include "orza_config.h"
#include "orza_runtime.h"
#include "out_of_memory.h"

namespace nb = nanobind;

namespace orza_python {

namespace {
// Smaller blocks malloc keeps and gives out again itself, and the runtime does not keep them.
constexpr std::size_t kSmallestReused = std::size_t{128} << 10;
}  // namespace

HostOutput NewHostOutput(std::size_t bytes) {
  const std::size_t size = bytes == 0 ? 1 : bytes;
#if ORZA_BACKEND_HOST
  void* device = nullptr;
  if (size >= kSmallestReused && cudaMalloc(&device, size) == cudaSuccess) {
    return {device, nb::capsule(device, [](void* p) noexcept { (void)cudaFree(p); })};
  }
  if (device == nullptr && size >= kSmallestReused) {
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

nb::ndarray<nb::numpy> NewHostArray(std::size_t count, nb::dlpack::dtype dtype) {
  const std::size_t element = (std::size_t{dtype.bits} * dtype.lanes + 7) / 8;
  HostOutput output = NewHostOutput(count * element);
  const std::size_t shape[1] = {count};
  return nb::ndarray<nb::numpy>(output.data, 1, shape, output.owner, nullptr, dtype);
}

}  // namespace orza_python
