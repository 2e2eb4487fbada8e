// The GIL released around a call into the library, as nb::gil_scoped_release does it, save for
// one case: once the interpreter is finalizing, a thread that takes the GIL back is ended with
// pthread_exit, and that unwinding through a destructor aborts the process ("terminate called
// without an active exception"). A daemon thread that returns from the library then waits
// instead, until the process ends.
#pragma once

#include <Python.h>
#include <unistd.h>

namespace orza_python {

class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() {
    if (Finalizing()) {
      for (;;) pause();
    }
    PyEval_RestoreThread(state_);
  }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  static bool Finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
  }
  PyThreadState* state_;
};

}  // namespace orza_python
