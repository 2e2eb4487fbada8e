/*
 * Warnings and plain lines both pass through Print, which formats and delivers them under the
 * mutex that also guards callback changes and forks.
 */
#include "common/messages.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace Kesto::CuckooHashing {

namespace {

std::mutex message_mutex;
char message_buffer[256];
// Room for the prefix: "!!! " (4) plus at most 255 characters and the terminator is 260 of 264
// bytes.
char line_buffer[sizeof message_buffer + 8];
// Read and written under message_mutex, so that a line never goes to a callback being replaced.
ORZAMessageCallback message_callback = nullptr;
void* message_user_data = nullptr;

void Print(const char* prefix, const char* format, va_list arguments) {
  std::lock_guard lock(message_mutex);
  // Text beyond 255 characters is cut off.
  std::vsnprintf(message_buffer, sizeof message_buffer, format, arguments);
  if (message_callback == nullptr) {
    std::printf("%s%s\n", prefix, message_buffer);
    return;
  }
  std::snprintf(line_buffer, sizeof line_buffer, "%s%s", prefix, message_buffer);
  // The mutex is still held and not recursive, so the callback must not print or set a callback
  // through these functions.
  message_callback(line_buffer, message_user_data);
}

}  // namespace

void PrintWarning(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Print("!!! ", format, arguments);
  va_end(arguments);
}

void PrintLine(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Print("", format, arguments);
  va_end(arguments);
}

void SetMessageCallback(ORZAMessageCallback callback, void* user_data) {
  std::lock_guard lock(message_mutex);
  message_callback = callback;
  message_user_data = callback != nullptr ? user_data : nullptr;
}

void LockMessagesForFork() {
  message_mutex.lock();
}

// Parent and child each inherit a locked mutex, so both must call this.
void UnlockMessagesAfterFork() {
  message_mutex.unlock();
}

}  // namespace Kesto::CuckooHashing
