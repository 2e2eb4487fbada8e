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
    error.discard_as_unraisable("orza_hash: finding the orza_hash logger");
    return;
  }
  // One record per line, each on its own: a logging handler that raises loses neither the call
  // that produced the lines nor the lines queued behind its record.
  for (const std::string& line : lines) {
    try {
      debug(nb::str(line.c_str(), line.size()));
    } catch (nb::python_error& error) {
      error.discard_as_unraisable("orza_hash: logging a library message");
    }
  }
}

}  // namespace orza_python
