#include "common/device_arrays.h"

#include <cstdint>

#include "orza_runtime.h"
#if !ORZA_BACKEND_CUDA
#include "orza_host/memory.h"
#include "orza_host/streams.h"
#endif

namespace Kesto::CuckooHashing {

namespace {

// What cudaPointerGetAttributes says of an address, on both backends (on the host backend, of an
// address outside the runtime's device blocks: registered host memory or none of its own).
ArrayCheck CheckByAttributes(const void* array) {
  cudaPointerAttributes attributes{};
  const bool error_was_pending = cudaPeekAtLastError() != cudaSuccess;
  const cudaError_t error = cudaPointerGetAttributes(&attributes, array);
  if (error == cudaErrorInvalidValue) {
    // The refusal is reported by the result; an error the caller left pending stays theirs.
    if (!error_was_pending) (void)cudaGetLastError();
    return {ArrayState::kNotDeviceMemory, 0};
  }
  // Any other error is a device error, which the table's own checks report and end on.
  if (error != cudaSuccess) return {ArrayState::kUsable, 0};
  int current = 0;
  if (cudaGetDevice(&current) != cudaSuccess) return {ArrayState::kUsable, 0};
  switch (attributes.type) {
    case cudaMemoryTypeDevice:
      if (attributes.device != current) {
        return {ArrayState::kOtherDevice, 0, attributes.device, current};
      }
      return {ArrayState::kUsable, 0};
    case cudaMemoryTypeManaged:
      return {ArrayState::kUsable, 0};
    case cudaMemoryTypeHost:
      // Registered host memory is usable where its device address is the host address; where
      // they differ, a kernel given the host address would fault.
      return {
          attributes.devicePointer == array ? ArrayState::kUsable : ArrayState::kNotDeviceMemory,
          0};
    default:
      // Unregistered (pageable) memory is refused even where HMM or ATS would let a GPU read it.
      return {ArrayState::kNotDeviceMemory, 0};
  }
}

}  // namespace

#if ORZA_BACKEND_CUDA

ArrayCheck CheckDeviceArray(const void* array, std::size_t) {
  if (array == nullptr) return {ArrayState::kNull, 0};
  return CheckByAttributes(array);
}

bool StreamIsUsable(cudaStream_t) {
  return true;
}

#else

bool StreamIsUsable(cudaStream_t stream) {
  return orza_host::is_live_stream(stream);
}

ArrayCheck CheckDeviceArray(const void* array, std::size_t bytes) {
  if (array == nullptr) return {ArrayState::kNull, 0};
  orza_host::DeviceAllocation allocation{};
  if (!orza_host::find_device_allocation(array, &allocation)) {
    // Registered host memory, checked as the cuda backend checks it, and for its length.
    const ArrayCheck check = CheckByAttributes(array);
    orza_host::RegisteredHostMemory registered{};
    if (check.state != ArrayState::kUsable ||
        !orza_host::find_registered_host_memory(array, &registered)) {
      return check;
    }
    const std::size_t available = registered.bytes_from_address;
    if (bytes > available) return {ArrayState::kTooShort, available};
    return {ArrayState::kUsable, available};
  }
  const std::size_t offset = static_cast<std::size_t>(
      reinterpret_cast<std::uintptr_t>(array) - reinterpret_cast<std::uintptr_t>(allocation.start));
  const std::size_t available = allocation.bytes - offset;
  if (bytes > available) return {ArrayState::kTooShort, available};
  int current = 0;
  if (cudaGetDevice(&current) == cudaSuccess && allocation.device != current) {
    return {ArrayState::kOtherDevice, available, allocation.device, current};
  }
  return {ArrayState::kUsable, available};
}

#endif

}  // namespace Kesto::CuckooHashing
