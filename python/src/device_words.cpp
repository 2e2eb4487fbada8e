/*
 * Turns failed runtime calls into C++ exceptions. The device array type reports the step that
 * failed to RaiseOnFailure::Failed, which raises OutOfMemory for the size and allocation steps and
 * leaves the others to CheckRuntime.
 */
#include "device_words.h"

#include <stdexcept>
#include <string>

#include "out_of_memory.h"

namespace orza_python {

void CheckRuntime(cudaError_t error, const char* what) {
  if (error == cudaSuccess) return;
  (void)cudaGetLastError();
  // The text comes from `error`, which clearing the runtime's last error does not touch.
  throw std::runtime_error(std::string("orza_hash: ") + what + ": " + cudaGetErrorString(error));
}

void RaiseOnFailure::Failed(orza_support::ArrayStep step, cudaError_t error, std::size_t count) {
  switch (step) {
    case orza_support::ArrayStep::kSize:
      throw OutOfMemory("orza_hash: " + std::to_string(count) +
                        " words do not fit the address space");
    case orza_support::ArrayStep::kAllocate:
      (void)cudaGetLastError();
      throw OutOfMemory("orza_hash: device memory for " + std::to_string(count) +
                        " words could not be had");
    default:
      CheckRuntime(error, orza_support::StepName(step));
  }
}

}  // namespace orza_python
