/*
 * Holds the last error of each thread and puts error codes into words. The runtime's calls return
 * through record, which stores a failure and hands the same code back, so that one expression does
 * both. The error then stays until cudaGetLastError takes it, or a later failure replaces it. The
 * two text functions use no state, but their switches list the same codes and must be extended
 * together.
 */
#include "runtime_state.h"

namespace {
// Thread-local, so it needs no lock, and a failure must be recorded on the caller's own thread for
// that caller to find it here.
thread_local cudaError_t last_error = cudaSuccess;
}

namespace orza_host::detail {
cudaError_t record(cudaError_t error) {
  // Success does not clear an earlier failure. After an invalid value, a success and a failed
  // allocation, the last error is the failed allocation; without that third call it would still be
  // the invalid value.
  if (error != cudaSuccess) last_error = error;
  return error;
}
}  // namespace orza_host::detail

namespace orza_host {
void set_pending_error(cudaError_t error) {
  // Unlike record, this stores cudaSuccess too, so a test can also clear the error with it.
  last_error = error;
}
}  // namespace orza_host

cudaError_t cudaGetLastError() {
  const cudaError_t error = last_error;
  // Reading resets the error, so a second call in a row returns cudaSuccess.
  last_error = cudaSuccess;
  return error;
}

cudaError_t cudaPeekAtLastError() {
  // Leaves the error in place for the next cudaGetLastError.
  return last_error;
}

const char* cudaGetErrorName(cudaError_t error) {
  // There is no default label, so a compiler that checks switches over enums can point out a code
  // added without its name. A value outside the enum falls past the switch.
  switch (error) {
    case cudaSuccess:
      return "cudaSuccess";
    case cudaErrorInvalidValue:
      return "cudaErrorInvalidValue";
    case cudaErrorMemoryAllocation:
      return "cudaErrorMemoryAllocation";
    case cudaErrorInitializationError:
      return "cudaErrorInitializationError";
    case cudaErrorInvalidConfiguration:
      return "cudaErrorInvalidConfiguration";
    case cudaErrorInvalidDevicePointer:
      return "cudaErrorInvalidDevicePointer";
    case cudaErrorInvalidMemcpyDirection:
      return "cudaErrorInvalidMemcpyDirection";
    case cudaErrorInvalidDeviceFunction:
      return "cudaErrorInvalidDeviceFunction";
    case cudaErrorNoDevice:
      return "cudaErrorNoDevice";
    case cudaErrorInvalidDevice:
      return "cudaErrorInvalidDevice";
    case cudaErrorInvalidResourceHandle:
      return "cudaErrorInvalidResourceHandle";
    case cudaErrorNotReady:
      return "cudaErrorNotReady";
    case cudaErrorIllegalAddress:
      return "cudaErrorIllegalAddress";
    case cudaErrorMisalignedAddress:
      return "cudaErrorMisalignedAddress";
    case cudaErrorLaunchOutOfResources:
      return "cudaErrorLaunchOutOfResources";
    case cudaErrorHostMemoryAlreadyRegistered:
      return "cudaErrorHostMemoryAlreadyRegistered";
    case cudaErrorHostMemoryNotRegistered:
      return "cudaErrorHostMemoryNotRegistered";
    case cudaErrorLaunchFailure:
      return "cudaErrorLaunchFailure";
    case cudaErrorNotSupported:
      return "cudaErrorNotSupported";
    // The runtime's own code, not one of CUDA's: a launch, copy or fill ends with it when its
    // cancellation flag stopped it.
    case orzaHostErrorCancelled:
      return "orzaHostErrorCancelled";
    case cudaErrorUnknown:
      return "cudaErrorUnknown";
  }
  // Differs from the name of cudaErrorUnknown, which is a listed code. The result is never null,
  // so callers can print it unchecked.
  return "cudaErrorUnrecognized";
}

// Returns string literals, as cudaGetErrorName does: they last for the whole process and must not
// be freed.
const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess:
      return "no error";
    case cudaErrorInvalidValue:
      return "invalid argument";
    case cudaErrorMemoryAllocation:
      return "out of device memory";
    case cudaErrorInitializationError:
      return "device runtime initialization failed";
    case cudaErrorInvalidConfiguration:
      return "invalid launch configuration";
    case cudaErrorInvalidDevicePointer:
      return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection:
      return "invalid copy direction";
    case cudaErrorInvalidDeviceFunction:
      return "invalid device function";
    case cudaErrorNoDevice:
      return "no device available";
    case cudaErrorInvalidDevice:
      return "invalid device ordinal";
    case cudaErrorInvalidResourceHandle:
      return "invalid resource handle";
    case cudaErrorNotReady:
      return "device not ready";
    case cudaErrorIllegalAddress:
      return "illegal memory access during a kernel";
    case cudaErrorMisalignedAddress:
      return "misaligned address";
    case cudaErrorLaunchOutOfResources:
      return "too many resources requested for launch";
    case cudaErrorHostMemoryAlreadyRegistered:
      return "part or all of the host memory is already registered";
    case cudaErrorHostMemoryNotRegistered:
      return "the host memory is not registered";
    case cudaErrorLaunchFailure:
      return "kernel launch failed";
    case cudaErrorNotSupported:
      return "operation not supported";
    case orzaHostErrorCancelled:
      return "the launch was cancelled";
    case cudaErrorUnknown:
      return "unknown error";
  }
  return "unrecognized error code";
}
