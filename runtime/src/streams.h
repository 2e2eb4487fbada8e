// Streams inside the runtime: queuing work on a stream, and the wait with which the legacy
// default stream orders itself after every stream.
#pragma once

#include <functional>

#include "orza_host/runtime.h"

namespace orza_host::detail {

// Returns once every stream has run the work queued on it so far. On a stream's own thread it
// returns at once: the work that thread runs is already in order.
void wait_for_streams();

// Queues `work` on a live stream; false, with nothing queued, when the stream is not live. The
// work's result is kept as the stream's error until cudaStreamSynchronize reports it.
bool enqueue(cudaStream_t stream, std::function<cudaError_t()> work);

}  // namespace orza_host::detail
