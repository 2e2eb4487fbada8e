#include "common/messages.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace Kesto::CuckooHashing {

namespace {

std::mutex message_mutex;
char message_buffer[256];

void Print(const char* line_format, const char* format, va_list arguments) {
  std::lock_guard lock(message_mutex);
  std::vsnprintf(message_buffer, sizeof message_buffer, format, arguments);
  std::printf(line_format, message_buffer);
}

}  // namespace

void PrintWarning(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Print("!!! %s\n", format, arguments);
  va_end(arguments);
}

void PrintLine(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Print("%s\n", format, arguments);
  va_end(arguments);
}

}  // namespace Kesto::CuckooHashing
