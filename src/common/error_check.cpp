#include "common/error_check.h"

#include <cstdio>
#include <cstdlib>

#include "common/owned_device_array.h"

namespace Kesto::CuckooHashing {

bool IsStickyDeviceError(cudaError_t error) {
  switch (error) {
    case cudaErrorIllegalAddress:
    case cudaErrorLaunchFailure:
#if ORZA_BACKEND_CUDA
    case cudaErrorAssert:
    case cudaErrorHardwareStackError:
    case cudaErrorIllegalInstruction:
    case cudaErrorMisalignedAddress:
    case cudaErrorInvalidAddressSpace:
    case cudaErrorInvalidPc:
    case cudaErrorLaunchTimeout:
    case cudaErrorECCUncorrectable:
    case cudaErrorContextIsDestroyed:
#endif
      return true;
    default:
      return false;
  }
}

void DeviceCallFailed(cudaError_t error, const char* file, int line, const char* step,
                      bool allocation) {
  if (IsStickyDeviceError(error)) {
    if (step != nullptr) {
      std::fprintf(stderr, "Cuda error: %s in file '%s' in line %i : %s.\n", step, file, line,
                   cudaGetErrorString(error));
    } else {
      std::fprintf(stderr, "Cuda error in file '%s' in line %i : %s.\n", file, line,
                   cudaGetErrorString(error));
    }
    std::exit(EXIT_FAILURE);
  }
  // The failure is reported by the result code; the caller's next call must not find it pending.
  (void)cudaGetLastError();
  throw DeviceFailure{error, step, allocation};
}

void CheckLastError(const char* step, CodePlace where) {
  const cudaError_t error = cudaGetLastError();
  if (error != cudaSuccess) {
    DeviceCallFailed(error, where.file_name(), static_cast<int>(where.line()), step);
  }
}

void FreeDeviceArray(void* array) {
  if (array == nullptr) return;
  // The table's work is queued on the default stream, and the stream-ordered lookups on blocking
  // streams are ordered before it; a free need not wait for either (CUDA's "may" synchronise).
  if (const cudaError_t queued = cudaStreamSynchronize(nullptr);
      queued != cudaSuccess && IsStickyDeviceError(queued)) {
    DeviceCallFailed(queued, __FILE__, __LINE__, "Failed to free.");
  }
  cudaError_t error = cudaFree(array);
  if (error == cudaSuccess) return;
  if (IsStickyDeviceError(error)) DeviceCallFailed(error, __FILE__, __LINE__, "Failed to free.");
  // A free that failed and left the device usable is tried once more; should that fail too, the
  // block is lost rather than the process.
  (void)cudaGetLastError();
  error = cudaFree(array);
  if (error != cudaSuccess && IsStickyDeviceError(error)) {
    DeviceCallFailed(error, __FILE__, __LINE__, "Failed to free.");
  }
  (void)cudaGetLastError();
}

}  // namespace Kesto::CuckooHashing
