/*
 * Settles the strict mode once, prints strict reports, and finds which allocations a run of bytes
 * points into. The cached mode decides both what strict() answers and whether strict_report
 * returns after printing. The two reporting functions share one printer and differ only in when
 * they abort. The scan does not consult the mode; it yields the start of each range, so an
 * interior pointer is matched to its whole block.
 */
#include "strict.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "orza_host/memory.h"
#include "registered_memory.h"
#include "settings.h"

namespace orza_host::detail {

namespace {

enum class StrictMode { kOff, kOn, kReport };

// ORZA_HOST_STRICT: a boolean, or "report"; read once per process.
StrictMode strict_mode() {
  static const StrictMode mode = [] {
    const char* value = std::getenv("ORZA_HOST_STRICT");
    if (value == nullptr) return StrictMode::kOff;
    if (std::strcmp(value, "report") == 0) return StrictMode::kReport;
    // An empty optional means the text is no boolean: it is reported below and strict mode stays
    // off.
    if (const std::optional<bool> on = parse_boolean(value)) {
      return *on ? StrictMode::kOn : StrictMode::kOff;
    }
    report_setting("ORZA_HOST_STRICT", value,
                   "1, true, yes, on, 0, false, no, off (any case) or report",
                   "the runtime runs in its default mode");
    return StrictMode::kOff;
  }();
  return mode;
}

bool report_only() {
  return strict_mode() == StrictMode::kReport;
}

}  // namespace

bool strict() {
  return strict_mode() != StrictMode::kOff;
}

namespace {

void print_report(const char* format, va_list arguments) {
  // Longer messages are cut to 511 characters and the terminator.
  char message[512];
  std::vsnprintf(message, sizeof message, format, arguments);
  std::fprintf(stderr, "!!! orza host runtime (strict): %s\n", message);
  std::fflush(stderr);
  void* frames[32];
  const int count = backtrace(frames, 32);
  // Frame 0 is this function, so it is left out; symbols go straight to the descriptor, without
  // malloc.
  backtrace_symbols_fd(frames + 1, count - 1, STDERR_FILENO);
}

}  // namespace

void strict_report(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print_report(format, arguments);
  va_end(arguments);
  if (!report_only()) std::abort();
}

void strict_fault(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print_report(format, arguments);
  va_end(arguments);
  std::abort();
}

std::vector<std::uintptr_t> referenced_allocations(const void* bytes, std::size_t size) {
  std::vector<std::uintptr_t> starts;
  const auto* words = static_cast<const unsigned char*>(bytes);
  // Only whole pointer-sized steps are read: with 8-byte pointers, 20 bytes give offsets 0 and 8,
  // and the last 4 are ignored.
  for (std::size_t offset = 0; offset + sizeof(void*) <= size; offset += sizeof(void*)) {
    const void* word = nullptr;
    // Copied out because `bytes` need not be aligned for a pointer.
    std::memcpy(&word, words + offset, sizeof word);
    if (word == nullptr) continue;
    DeviceAllocation allocation{};
    RegisteredRange registered{};
    std::uintptr_t start = 0;
    if (find_device_allocation(word, &allocation)) {
      start = reinterpret_cast<std::uintptr_t>(allocation.start);
    } else if (find_registered(word, &registered)) {
      // A plain host address, distinct from the range's device address, is no device reference.
      if (registered.at_host_address && registered.host != registered.device) continue;
      start = reinterpret_cast<std::uintptr_t>(registered.device);
    } else {
      continue;
    }
    // Two pointers into one block yield a single entry.
    bool seen = false;
    for (const std::uintptr_t known : starts) seen = seen || known == start;
    if (!seen) starts.push_back(start);
  }
  return starts;
}

}  // namespace orza_host::detail
