// State shared by the host runtime's translation units: the per-thread last error and the
// fault-injection gate that every fallible call passes first.
#pragma once

#include "orza_host/runtime.h"
#include "orza_host/testing.h"

namespace orza_host::detail {

// Stores a failure as the calling thread's last error and hands it back.
cudaError_t record(cudaError_t error);

// Counts the call; returns the injected error when the armed fault aims at this call, else
// cudaSuccess.
cudaError_t take_fault(Operation operation);

}  // namespace orza_host::detail
