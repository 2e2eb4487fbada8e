// What the host runtime knows about streams beyond the CUDA runtime's calls.
#pragma once

#include "orza_host/runtime.h"

namespace orza_host {

// True for the default stream (nullptr) and for a stream that cudaStreamCreate made and
// cudaStreamDestroy has not taken back. Only the handle's value is compared; it is never read.
ORZA_HOST_API bool is_live_stream(cudaStream_t stream);

}  // namespace orza_host
