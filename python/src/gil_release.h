// The GIL released around a call into the library, as nb::gil_scoped_release does it, save for
// interpreter exit: once the interpreter is finalizing, a thread that takes the GIL back is ended
// with pthread_exit, and that unwinding through a destructor aborts the process ("terminate
// called without an active exception"). So a daemon thread that returns from the library after
// exit has begun waits instead, until the process ends.
//
// Checking for finalization before taking the GIL back leaves a window (the check passes, the
// thread then waits for the GIL while finalization starts). ShutDownCalls closes it: it runs from
// an atexit handler, before finalization, and lets every thread already on its way back take the
// GIL before it returns; threads that come back later wait, holding no lock of the package's (the
// exiting thread may still call the package from a later atexit handler).
#pragma once

#include <Python.h>

namespace orza_python {

class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease();
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Called with the GIL held, from the interpreter's atexit handlers.
void ShutDownCalls();

}  // namespace orza_python
