// Inclusive sums on the GPU: CUB's device-wide scan on the default stream.
#include <cub/device/device_scan.cuh>

#include "backend.h"

namespace orza::primitives {

cudaError_t inclusive_sum_scratch_bytes(std::size_t capacity, std::size_t* bytes) {
  *bytes = 0;
  return cub::DeviceScan::InclusiveSum(nullptr, *bytes, static_cast<const unsigned*>(nullptr),
                                       static_cast<unsigned*>(nullptr), capacity);
}

cudaError_t inclusive_sum(void* scratch, std::size_t scratch_bytes, unsigned* output,
                          const unsigned* input, std::size_t count) {
  std::size_t needed = 0;
  cudaError_t error = cub::DeviceScan::InclusiveSum(nullptr, needed, input, output, count);
  if (error != cudaSuccess) return error;
  if (needed > scratch_bytes) return cudaErrorInvalidValue;
  return cub::DeviceScan::InclusiveSum(scratch, needed, input, output, count);
}

}  // namespace orza::primitives
