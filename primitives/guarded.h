// No C++ exception leaves the primitives' interface: a body that throws (a thread the runtime
// could not start, an exhausted heap) answers ORZA_ERROR_FAILED, as any resource that cannot be
// had does.
#pragma once

#include "orza_result.h"

namespace orza::primitives {

template <class Body>
ORZAResult guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return ORZA_ERROR_FAILED;
  }
}

}  // namespace orza::primitives
