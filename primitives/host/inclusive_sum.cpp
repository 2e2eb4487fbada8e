// Inclusive sums on the CPU: the standard library's scan. A scan reads and writes each word
// once and is bound by memory bandwidth; splitting it over the worker pool reads the input
// twice and was not clearly faster on two cores, so it runs on the calling thread.
#include <algorithm>
#include <functional>
#include <numeric>

#include "backend.h"
#include "cub_debug.h"
#include "orza_host/cancel.h"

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
  // In pieces, between which a cancelled call stops (orza_host/cancel.h): a scan of a large
  // table's slots writes hundreds of megabytes, seconds of page faults on a small machine.
  constexpr std::size_t kPiece = std::size_t{1} << 21;
  unsigned carry = 0;
  for (std::size_t first = 0; first < count; first += kPiece) {
    if (orza_host::cancel_requested()) return orzaHostErrorCancelled;
    const std::size_t last = std::min(count, first + kPiece);
    output[first] = carry + input[first];
    std::inclusive_scan(input + first + 1, input + last, output + first + 1, std::plus<>{},
                        output[first]);
    carry = output[last - 1];
  }
  return cudaSuccess;
}

}  // namespace orza::primitives
