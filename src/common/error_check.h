// The library's device-error checks. A failed runtime call or a failed launch is one of two
// things:
//   - a sticky fault (an illegal address, a kernel that died): the device is unusable for the
//     rest of the process, so the check prints its message to standard error and ends the
//     process with status 1, as it always did;
//   - anything else (above all a refused allocation): the check consumes the error and throws
//     DeviceFailure, which the exported function turns into a result code (api/guarded_call.h)
//     after the code on the way has freed what it held.
#pragma once

#include <source_location>

#include "orza_runtime.h"

namespace Kesto::CuckooHashing {

// Where a check is written: std::source_location where the standard library provides it. Clang 14
// over libstdc++ 12 has the header but not the builtin it needs, so there the same place comes from
// the compiler's __builtin_FILE and __builtin_LINE, which a default argument evaluates at the
// caller as it does std::source_location::current().
#if defined(__cpp_lib_source_location)
using CodePlace = std::source_location;
#else
class CodePlace {
 public:
  static constexpr CodePlace current(const char* file = __builtin_FILE(),
                                     unsigned line = __builtin_LINE()) {
    return CodePlace(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  constexpr CodePlace(const char* file, unsigned line) : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};
#endif

// A device error the process can go on after.
struct DeviceFailure {
  cudaError_t error;
  const char* step;  // what the library was doing; may be null
  // A refused allocation, made before the call changed anything (ORZA_ALLOCATE).
  bool allocation;
};

// Errors after which the device cannot be used again in this process.
bool IsStickyDeviceError(cudaError_t error);

// Ends the process for a sticky `error`; otherwise clears it from the last error and throws
// DeviceFailure.
[[noreturn]] void DeviceCallFailed(cudaError_t error, const char* file, int line, const char* step,
                                   bool allocation = false);

// After device work whose errors surface through the last error: DeviceCallFailed for an error
// that is there, `step` naming the work and `where` the code that checks.
void CheckLastError(const char* step, CodePlace where = CodePlace::current());

}  // namespace Kesto::CuckooHashing

// After a runtime call that returns a cudaError_t.
#define ORZA_SAFE_CALL(call)                                                              \
  do {                                                                                    \
    const cudaError_t orza_error_ = (call);                                               \
    if (orza_error_ != cudaSuccess) {                                                     \
      ::Kesto::CuckooHashing::DeviceCallFailed(orza_error_, __FILE__, __LINE__, nullptr); \
    }                                                                                     \
  } while (0)

// After a cudaMalloc that the code before any change of state makes: its refusal is an
// out-of-memory answer that leaves everything as it was.
#define ORZA_ALLOCATE(call)                                                                     \
  do {                                                                                          \
    const cudaError_t orza_error_ = (call);                                                     \
    if (orza_error_ != cudaSuccess) {                                                           \
      ::Kesto::CuckooHashing::DeviceCallFailed(orza_error_, __FILE__, __LINE__, nullptr, true); \
    }                                                                                           \
  } while (0)

// After device work whose errors surface through the last error; `step` names the work.
#define ORZA_CHECK_LAST_ERROR(step) ::Kesto::CuckooHashing::CheckLastError((step))
