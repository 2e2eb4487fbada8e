// Cancelling long work from outside: a thread hands the runtime a flag before it launches, and
// once another thread sets it, the launches of that thread (run at once or queued on a stream)
// stop handing out blocks: the running launch returns after the blocks already begun, later
// ones run none, and each is recorded as orzaHostErrorCancelled. The caller then treats what
// those launches wrote as lost. An interpreter uses it to answer an interrupt within a fraction
// of a second of a long call.
#pragma once

#include <atomic>

#include "orza_host/export.h"

namespace orza_host {

// The flag for the launches the calling thread makes from now on; null for none. It must outlive
// the work queued under it.
ORZA_HOST_API void set_cancel_flag(const std::atomic<bool>* flag);

// Whether the calling thread's flag is set: long host-side steps (a scan on this thread) check
// it between pieces and return orzaHostErrorCancelled.
ORZA_HOST_API bool cancel_requested();

}  // namespace orza_host
