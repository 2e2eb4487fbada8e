#include "gil_release.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orza_python {
namespace {

struct ExitState {
  std::mutex mutex;
  std::condition_variable restored;
  bool shutting_down = false;
  std::thread::id exiting_thread;  // runs the atexit handlers and then finalization; never waits
  unsigned restoring = 0;          // threads between the check and holding the GIL again
};

// Never destroyed: parked threads and late returns still reach it while the process ends.
ExitState& exit_state() {
  static ExitState* const state = new ExitState;
  return *state;
}

bool Finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

[[noreturn]] void WaitForTheEnd() {
  for (;;) pause();
}

}  // namespace

GilRelease::~GilRelease() {
  ExitState& state = exit_state();
  {
    std::unique_lock lock(state.mutex);
    const bool exiting = state.shutting_down || Finalizing();
    if (exiting && std::this_thread::get_id() != state.exiting_thread) {
      // Parked without the lock: the exiting thread (an atexit handler that calls the package)
      // and every later return still need it.
      lock.unlock();
      WaitForTheEnd();
    }
    ++state.restoring;
  }
  PyEval_RestoreThread(state_);
  std::lock_guard lock(state.mutex);
  if (--state.restoring == 0) state.restored.notify_all();
}

void ShutDownCalls() {
  ExitState& state = exit_state();
  std::unique_lock lock(state.mutex);
  state.shutting_down = true;
  state.exiting_thread = std::this_thread::get_id();
  if (state.restoring == 0) return;
  // The threads on their way back need the GIL; finalization has not begun, so they get it.
  lock.unlock();
  Py_BEGIN_ALLOW_THREADS;
  {
    std::unique_lock wait(state.mutex);
    state.restored.wait(wait, [&] { return state.restoring == 0; });
  }
  Py_END_ALLOW_THREADS;
}

}  // namespace orza_python
