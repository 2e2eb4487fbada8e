// The host runtime: the subset of the CUDA runtime API that orza_hash32 and its callers use,
// implemented on the CPU. Names and signatures follow the CUDA runtime so that the same sources
// build against either; device memory is ordinary host memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orza_host/export.h"

// Error codes keep the CUDA runtime's numeric values so that logs read the same on both backends.
enum cudaError_t : int {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInitializationError = 3,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidDeviceFunction = 98,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorInvalidResourceHandle = 400,
  cudaErrorNotReady = 600,
  cudaErrorIllegalAddress = 700,
  cudaErrorMisalignedAddress = 716,
  cudaErrorLaunchOutOfResources = 701,
  cudaErrorHostMemoryAlreadyRegistered = 712,
  cudaErrorHostMemoryNotRegistered = 713,
  cudaErrorLaunchFailure = 719,
  cudaErrorNotSupported = 801,
  // The host runtime's own, beyond CUDA's: a launch that its launching thread's cancellation
  // flag stopped (orza_host/cancel.h). Not sticky: the device goes on.
  orzaHostErrorCancelled = 990,
  cudaErrorUnknown = 999,
};
using cudaError = cudaError_t;

enum cudaMemcpyKind : int {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

struct alignas(8) uint2 {
  unsigned int x, y;
};
struct uint3 {
  unsigned int x, y, z;
};
struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
  constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
};

inline constexpr uint2 make_uint2(unsigned int x, unsigned int y) {
  return uint2{x, y};
}
inline constexpr uint3 make_uint3(unsigned int x, unsigned int y, unsigned int z) {
  return uint3{x, y, z};
}

// The fields a caller of this library reads; the emulated device fills every one of them.
struct cudaDeviceProp {
  char name[256];
  std::size_t totalGlobalMem;
  int major;
  int minor;
  int multiProcessorCount;
  int maxThreadsPerBlock;
  int maxThreadsDim[3];
  int maxGridSize[3];
  int warpSize;
};

ORZA_HOST_API cudaError_t cudaMalloc(void** device_pointer, std::size_t size);
ORZA_HOST_API cudaError_t cudaFree(void* device_pointer);
ORZA_HOST_API cudaError_t cudaMemcpy(void* destination, const void* source, std::size_t count,
                                     cudaMemcpyKind kind);
ORZA_HOST_API cudaError_t cudaMemset(void* device_pointer, int value, std::size_t count);
ORZA_HOST_API cudaError_t cudaGetLastError();
ORZA_HOST_API cudaError_t cudaPeekAtLastError();
ORZA_HOST_API const char* cudaGetErrorString(cudaError_t error);
ORZA_HOST_API const char* cudaGetErrorName(cudaError_t error);
ORZA_HOST_API cudaError_t cudaDeviceSynchronize();
ORZA_HOST_API cudaError_t cudaGetDeviceCount(int* count);
ORZA_HOST_API cudaError_t cudaGetDevice(int* device);
ORZA_HOST_API cudaError_t cudaSetDevice(int device);
ORZA_HOST_API cudaError_t cudaGetDeviceProperties(cudaDeviceProp* properties, int device);
// Free bytes are the emulated device's total less the bytes that cudaMalloc holds.
ORZA_HOST_API cudaError_t cudaMemGetInfo(std::size_t* free_bytes, std::size_t* total_bytes);

// Registered (page-locked) host memory. cudaHostRegister makes [host, host + size) usable by
// kernels through its device address, which cudaHostGetDevicePointer gives (for any address of
// the range). Registration covers whole pages: a range that shares a page with a registered one
// is refused (cudaErrorHostMemoryAlreadyRegistered). cudaHostUnregister takes the address that
// was registered. In default mode the device address is the host address, as on a GPU that uses
// host pointers for registered memory; in strict mode (ORZA_HOST_STRICT=1) it is another
// address, where the same pages are mapped a second time, so that a kernel given the host
// address is reported, as a GPU without that ability faults (see the README).
inline constexpr unsigned int cudaHostRegisterDefault = 0x0;
inline constexpr unsigned int cudaHostRegisterPortable = 0x1;
inline constexpr unsigned int cudaHostRegisterMapped = 0x2;
inline constexpr unsigned int cudaHostRegisterIoMemory = 0x4;  // refused: no I/O memory here
inline constexpr unsigned int cudaHostRegisterReadOnly = 0x8;  // kernels may only read it
ORZA_HOST_API cudaError_t cudaHostRegister(void* host, std::size_t size, unsigned int flags);
ORZA_HOST_API cudaError_t cudaHostUnregister(void* host);
// `flags` must be 0.
ORZA_HOST_API cudaError_t cudaHostGetDevicePointer(void** device_pointer, void* host,
                                                   unsigned int flags);

enum cudaMemoryType : int {
  cudaMemoryTypeUnregistered = 0,  // host memory the runtime does not know (pageable)
  cudaMemoryTypeHost = 1,          // registered host memory
  cudaMemoryTypeDevice = 2,        // device memory (cudaMalloc)
  cudaMemoryTypeManaged = 3,       // not made by the host runtime
};
// What cudaPointerGetAttributes reports of an address:
//   device memory: type Device, the device it belongs to, devicePointer the address itself,
//     hostPointer null;
//   registered host memory (by its host or its device address): type Host, the device current
//     at its registration, devicePointer and hostPointer the two addresses of that byte;
//   any other address (null included): type Unregistered, device -2, devicePointer null,
//     hostPointer the address itself.
struct cudaPointerAttributes {
  cudaMemoryType type;
  int device;
  void* devicePointer;
  void* hostPointer;
};
ORZA_HOST_API cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes,
                                                   const void* address);

// Streams and events. Work queued on a stream runs in order on a host thread of its own and
// the call that queues it returns at once. The default stream (0) is the legacy one: its
// launches, copies and fills (cudaMemcpy, cudaMemset, cudaFree too) first wait for the work
// queued before them on every blocking stream, and run before they return. In strict mode
// (ORZA_HOST_STRICT=1) they are queued instead, as on a GPU, and only synchronising calls wait
// for them. Errors of queued work are reported by the next synchronisation of that stream.
struct orza_host_stream;
struct orza_host_event;
using cudaStream_t = orza_host_stream*;
using cudaEvent_t = orza_host_event*;

// A blocking stream (cudaStreamDefault) orders itself with the legacy default stream; a
// non-blocking one (cudaStreamNonBlocking) does not.
inline constexpr unsigned int cudaStreamDefault = 0x0;
inline constexpr unsigned int cudaStreamNonBlocking = 0x1;
ORZA_HOST_API cudaError_t cudaStreamCreate(cudaStream_t* stream);
ORZA_HOST_API cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags);
// Waits for the stream's queued work, then releases the stream.
ORZA_HOST_API cudaError_t cudaStreamDestroy(cudaStream_t stream);
ORZA_HOST_API cudaError_t cudaStreamSynchronize(cudaStream_t stream);
// cudaSuccess when the stream has no queued work left, cudaErrorNotReady otherwise.
ORZA_HOST_API cudaError_t cudaStreamQuery(cudaStream_t stream);
// Work queued on `stream` after this call waits for the event's latest record.
ORZA_HOST_API cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event,
                                              unsigned int flags = 0);
ORZA_HOST_API cudaError_t cudaMemcpyAsync(void* destination, const void* source, std::size_t count,
                                          cudaMemcpyKind kind, cudaStream_t stream = nullptr);
ORZA_HOST_API cudaError_t cudaMemsetAsync(void* device_pointer, int value, std::size_t count,
                                          cudaStream_t stream = nullptr);

ORZA_HOST_API cudaError_t cudaEventCreate(cudaEvent_t* event);
ORZA_HOST_API cudaError_t cudaEventDestroy(cudaEvent_t event);
// The event completes when the work queued on `stream` before this call has finished.
ORZA_HOST_API cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = nullptr);
ORZA_HOST_API cudaError_t cudaEventSynchronize(cudaEvent_t event);
// cudaSuccess once the event's latest record has completed, cudaErrorNotReady before.
ORZA_HOST_API cudaError_t cudaEventQuery(cudaEvent_t event);

template <class T>
inline cudaError_t cudaMalloc(T** device_pointer, std::size_t size) {
  return cudaMalloc(reinterpret_cast<void**>(device_pointer), size);
}
