// Copies and fills as the work of a stream runs them: checked against the live allocations,
// then done at once on the calling thread.
#pragma once

#include <atomic>
#include <cstddef>

#include "orza_host/runtime.h"

namespace orza_host::detail {

cudaError_t copy_now(void* destination, const void* source, std::size_t count, cudaMemcpyKind kind);
cudaError_t fill_now(void* device_pointer, int value, std::size_t count);

// The calling thread's cancellation flag (orza_host/cancel.h), for work it queues.
const std::atomic<bool>* calling_cancel_flag();

}  // namespace orza_host::detail
