/*
 * Turns whatever stops an exported call into one printed line and a result code. GuardedCall asks
 * the two refusals first, the callback one ahead of the pending-error one, and passes anything
 * thrown after that to ResultOfException. They share no state of their own.
 */
#include "api/guarded_call.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>

#include "common/error_check.h"
#include "common/messages.h"

namespace Kesto::CuckooHashing {

ORZAResult RefusePendingError(const char* function) {
  // Peeking leaves the error set, so the caller can still read it, and later guarded calls are
  // refused until it is cleared.
  const cudaError_t pending = cudaPeekAtLastError();
  if (pending == cudaSuccess) return ORZA_OK;
  if (IsStickyDeviceError(pending)) {
    std::fprintf(stderr, "Cuda error: %s found the device error %s pending: %s.\n", function,
                 cudaGetErrorName(pending), cudaGetErrorString(pending));
    std::exit(EXIT_FAILURE);
  }
  PrintWarning(
      "%s: the calling thread had the device error %s (%s) pending before the call; it is left "
      "pending and nothing was done.",
      function, cudaGetErrorName(pending), cudaGetErrorString(pending));
  return ORZA_ERROR_DEVICE_ERROR_PENDING;
}

ORZAResult RefuseCallFromCallback(const char* function) {
  if (!InsideMessageCallback()) return ORZA_OK;
  PrintWarning(
      "%s: called from inside the message callback, which may not call the library; nothing was "
      "done.",
      function);
  return ORZA_ERROR_INVALID_ARGUMENT;
}

ORZAResult ResultOfException(const char* function) {
  try {
    // Rethrows the exception being handled so the handlers below can sort it by type; with none in
    // flight this would terminate the process.
    throw;
  } catch (const DeviceFailure& failure) {
    // Steps are written as sentences of their own; the line quotes them without the frame.
    std::string_view step = failure.step != nullptr ? failure.step : "";
    // "!!! Sorting failed.\n" is quoted as "Sorting failed".
    if (step.starts_with("!!! ")) step.remove_prefix(4);
    while (!step.empty() && (step.back() == '\n' || step.back() == ' ' || step.back() == '.')) {
      step.remove_suffix(1);
    }
    // Both conditions must hold: a memory error outside an allocation gives ORZA_ERROR_FAILED,
    // without the promise that nothing changed.
    const bool memory = failure.allocation && failure.error == cudaErrorMemoryAllocation;
    PrintWarning("%s: %s (%s)%s%.*s; %s", function, cudaGetErrorString(failure.error),
                 cudaGetErrorName(failure.error),
                 step.empty() ? "" : " in: ", static_cast<int>(step.size()), step.data(),
                 memory ? "nothing was changed." : "the call did not complete.");
    return memory ? ORZA_ERROR_OUT_OF_MEMORY : ORZA_ERROR_FAILED;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler must come before the general one.
    PrintWarning("%s: host memory could not be had; nothing was changed.", function);
    return ORZA_ERROR_OUT_OF_MEMORY;
  } catch (const std::exception& exception) {
    PrintWarning("%s: failed: %s.", function, exception.what());
    return ORZA_ERROR_FAILED;
  } catch (...) {
    PrintWarning("%s: failed with an unknown exception.", function);
    return ORZA_ERROR_FAILED;
  }
}

}  // namespace Kesto::CuckooHashing
