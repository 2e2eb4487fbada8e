// Streams inside the runtime: queuing work on a stream, and the waits with which the legacy
// default stream orders itself among the streams.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "orza_host/runtime.h"

namespace orza_host::detail {

// Default mode, before default-stream work runs on the calling thread: returns once every
// blocking stream has run the work queued on it before this call (work queued later, by any
// thread, is not waited for). On a stream's own thread it returns at once: the work that
// thread runs is already in order.
void wait_for_streams();

// Queues `work` on `stream`; the default stream (nullptr) is a queue only in strict mode.
// `uses` are the device allocations the work refers to (strict mode: a free while queued work
// still uses a block is reported). cudaErrorInvalidResourceHandle, with nothing queued, when
// the stream is not live; the work's own result is kept as the stream's error until it is
// synchronised.
cudaError_t enqueue(cudaStream_t stream, std::function<cudaError_t()> work,
                    std::vector<std::uintptr_t> uses = {});

// Strict mode: waits until the default stream has run the work queued on it before this call
// (and so the blocking streams' work before that), as a synchronising call of CUDA does. The
// default stream's error since its last synchronisation is returned and cleared.
cudaError_t synchronize_default_stream();

// cudaDeviceSynchronize: waits for the work queued so far on every stream, the default one
// included, and returns (and clears) the default stream's error.
cudaError_t synchronize_device();

// Strict mode: whether queued or running work refers to the allocation that starts at `start`.
bool used_by_queued_work(std::uintptr_t start);

// True for the default stream and for a stream that is live.
bool stream_is_live(cudaStream_t stream);

// The device a live stream belongs to; the current device for the default stream.
int stream_device(cudaStream_t stream);

}  // namespace orza_host::detail
