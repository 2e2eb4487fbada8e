#include "strict.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orza_host/memory.h"

namespace orza_host::detail {

bool strict() {
  static const bool enabled = [] {
    const char* value = std::getenv("ORZA_HOST_STRICT");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
  }();
  return enabled;
}

void strict_fault(const char* format, ...) {
  char message[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "!!! orza host runtime (strict): %s\n", message);
  std::fflush(stderr);
  std::abort();
}

std::vector<std::uintptr_t> referenced_allocations(const void* bytes, std::size_t size) {
  std::vector<std::uintptr_t> starts;
  const auto* words = static_cast<const unsigned char*>(bytes);
  for (std::size_t offset = 0; offset + sizeof(void*) <= size; offset += sizeof(void*)) {
    const void* word = nullptr;
    std::memcpy(&word, words + offset, sizeof word);
    DeviceAllocation allocation{};
    if (word == nullptr || !find_device_allocation(word, &allocation)) continue;
    const auto start = reinterpret_cast<std::uintptr_t>(allocation.start);
    bool seen = false;
    for (const std::uintptr_t known : starts) seen = seen || known == start;
    if (!seen) starts.push_back(start);
  }
  return starts;
}

}  // namespace orza_host::detail
