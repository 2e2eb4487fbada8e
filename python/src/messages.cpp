#include "messages.h"

#include <nanobind/nanobind.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orza_hash.h"

namespace nb = nanobind;

namespace orza_python {

namespace {

std::mutex queue_mutex;
std::vector<std::string>* queue = new std::vector<std::string>();  // never freed: outlives atexit

void Queue(const char* line, void*) {
  std::lock_guard lock(queue_mutex);
  queue->emplace_back(line);
}

// A handler's failure is reported as unraisable, since the call that produced the lines has
// its own result; but a KeyboardInterrupt (Ctrl-C while the lines are logged) is the user's, so
// SIGINT is made pending again for the interpreter's next check, once the call has returned.
void Discard(nb::python_error& error, const char* where) {
  if (error.matches(PyExc_KeyboardInterrupt)) {
    PyErr_SetInterrupt();
    return;
  }
  error.discard_as_unraisable(where);
}

}  // namespace

void RouteMessages() {
  (void)orzaHashSetMessageCallback(&Queue, nullptr);
}

void ForwardMessages() noexcept {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(queue_mutex);
    if (queue->empty()) return;
    lines.swap(*queue);
  }
  nb::object debug;
  try {
    debug = nb::module_::import_("logging").attr("getLogger")("orza_hash").attr("debug");
  } catch (nb::python_error& error) {
    Discard(error, "orza_hash: finding the orza_hash logger");
    return;
  }
  // One record per line, each on its own: a logging handler that raises loses neither the call
  // that produced the lines nor the lines queued behind its record.
  for (const std::string& line : lines) {
    try {
      debug(nb::str(line.c_str(), line.size()));
    } catch (nb::python_error& error) {
      Discard(error, "orza_hash: logging a library message");
    }
  }
}

}  // namespace orza_python
