// Inclusive sums on the CPU: the standard library's scan. A scan reads and writes each word
// once and is bound by memory bandwidth; splitting it over the worker pool reads the input
// twice and was not clearly faster on two cores, so it runs on the calling thread.
#include <numeric>

#include "backend.h"
#include "cub_debug.h"

namespace orza::primitives {

cudaError_t inclusive_sum_scratch_bytes(std::size_t /*capacity*/, std::size_t* bytes) {
  *bytes = 0;
  return cub_debug(cudaSuccess);
}

cudaError_t inclusive_sum(void* /*scratch*/, std::size_t /*scratch_bytes*/, unsigned* output,
                          const unsigned* input, std::size_t count) {
  if (const cudaError_t error = cub_debug(cudaSuccess); error != cudaSuccess) return error;
  // The scan reads on this thread what queued default-stream work writes (strict mode).
  if (const cudaError_t error = cudaStreamSynchronize(nullptr); error != cudaSuccess) return error;
  std::inclusive_scan(input, input + count, output);
  return cudaSuccess;
}

}  // namespace orza::primitives
