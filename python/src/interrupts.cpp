/*
 * Runs work without the GIL while Python's main thread keeps answering signals. For a large call
 * RunReleased starts a worker and waits in steps of 50 ms; when a handler raises, it sets the
 * cancel flag, which the worker's code can read through CancelFlag. It then still waits for the
 * worker, which uses the Call on the waiting thread's stack.
 */
#include "interrupts.h"

#include <nanobind/nanobind.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "gil_release.h"
#include "orza_runtime.h"
#if ORZA_BACKEND_HOST
#include "orza_host/cancel.h"
#endif

namespace nb = nanobind;

namespace orza_python {

namespace {

thread_local const std::atomic<bool>* cancel_flag = nullptr;
std::atomic<unsigned long> main_thread{0};

struct Call {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr error;
  std::atomic<bool> cancel{false};
};

void RunOnThisThread(Call& call, const std::function<void()>& work) {
  cancel_flag = &call.cancel;
#if ORZA_BACKEND_HOST
  orza_host::set_cancel_flag(&call.cancel);
#endif
  try {
    work();
  } catch (...) {
    call.error = std::current_exception();
  }
#if ORZA_BACKEND_HOST
  orza_host::set_cancel_flag(nullptr);
#endif
  cancel_flag = nullptr;
}

}  // namespace

const std::atomic<bool>* CancelFlag() noexcept {
  return cancel_flag;
}

void RememberMainThread() {
  nb::object threading = nb::module_::import_("threading");
  if (threading.attr("current_thread")().is(threading.attr("main_thread")())) {
    main_thread.store(PyThread_get_thread_ident());
  }
}

void RunReleased(std::size_t elements, const std::function<void()>& work) {
  // A non-null cancel_flag means a worker is already running this code, so a nested call starts no
  // second thread.
  const bool interruptible = ORZA_BACKEND_HOST && elements >= kInterruptibleElements &&
                             cancel_flag == nullptr &&
                             PyThread_get_thread_ident() == main_thread.load();
  if (!interruptible) {
    GilRelease release;
    work();
    return;
  }
  Call call;
  std::thread runner;
  try {
    runner = std::thread([&] {
      RunOnThisThread(call, work);
      std::lock_guard lock(call.mutex);
      call.done = true;
      call.finished.notify_all();
    });
  } catch (const std::exception&) {
    // No thread to be had: the call runs here, as an uninterruptible one does.
    GilRelease release;
    work();
    return;
  }
  bool interrupted = false;
  for (;;) {
    bool done = false;
    {
      // Declared before the lock, so the mutex is released before the GIL is taken back.
      // PyErr_CheckSignals below needs the GIL.
      GilRelease release;
      std::unique_lock lock(call.mutex);
      done = call.finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return call.done; });
    }
    if (done) break;
    if (!interrupted && PyErr_CheckSignals() != 0) {
      interrupted = true;  // the handler's exception is set; the call is stopped, then raised
      call.cancel.store(true, std::memory_order_relaxed);
    }
  }
  runner.join();
  // The handler's exception takes precedence over call.error, which may only report the
  // cancellation.
  if (interrupted) throw nb::python_error();
  if (call.error) std::rethrow_exception(call.error);
}

}  // namespace orza_python
