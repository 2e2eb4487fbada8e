// What every exported function of the library runs its body in: a call from inside the message
// callback and the caller's pending device error are refused before anything is done, and no C++
// exception leaves the C interface. A recoverable device failure, an exhausted host heap or any
// other exception becomes a result code after a "!!! " line that names the function.
#pragma once

#include "orza_result.h"

namespace Kesto::CuckooHashing {

// ORZA_ERROR_DEVICE_ERROR_PENDING (after its line) when the calling thread has a device error
// pending that it did not clear; ORZA_OK otherwise. A sticky fault ends the process here.
ORZAResult RefusePendingError(const char* function);

// ORZA_ERROR_INVALID_ARGUMENT (after its line, on standard error) when the calling thread is
// inside the message callback, whose calls into the library would wait for locks the callback's
// own call holds; ORZA_OK otherwise.
ORZAResult RefuseCallFromCallback(const char* function);

// The result code for the exception in flight, after its line; called from a catch block.
ORZAResult ResultOfException(const char* function);

template <class Body>
ORZAResult GuardedCall(const char* function, bool refuses_pending_error, Body&& body) noexcept {
  try {
    if (const ORZAResult inside = RefuseCallFromCallback(function)) return inside;
    if (refuses_pending_error) {
      if (const ORZAResult pending = RefusePendingError(function)) return pending;
    }
    return body();
  } catch (...) {
    return ResultOfException(function);
  }
}

}  // namespace Kesto::CuckooHashing
