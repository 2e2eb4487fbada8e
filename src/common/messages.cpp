#include "common/messages.h"

#include <cxxabi.h>

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>

namespace Kesto::CuckooHashing {

namespace {

std::mutex message_mutex;
char message_buffer[256];
char line_buffer[sizeof message_buffer + 8];
// Read and written under message_mutex, so that a line never goes to a callback being replaced.
ORZAMessageCallback message_callback = nullptr;
void* message_user_data = nullptr;
// Set while this thread runs the callback, which then holds message_mutex: a line printed by a
// call the callback made (its refusal) goes to standard error rather than waiting for the lock.
thread_local bool in_callback = false;

struct InCallback {
  InCallback() { in_callback = true; }
  ~InCallback() { in_callback = false; }
};

void Print(const char* prefix, const char* format, va_list arguments) {
  if (in_callback) {
    char text[sizeof message_buffer];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::fprintf(stderr, "%s%s\n", prefix, text);
    return;
  }
  std::lock_guard lock(message_mutex);
  std::vsnprintf(message_buffer, sizeof message_buffer, format, arguments);
  if (message_callback == nullptr) {
    std::printf("%s%s\n", prefix, message_buffer);
    return;
  }
  std::snprintf(line_buffer, sizeof line_buffer, "%s%s", prefix, message_buffer);
  // A callback that throws keeps its place; the failure and the line it was given go to
  // standard error once, and the call that printed goes on to its own result.
  try {
    InCallback running;
    message_callback(line_buffer, message_user_data);
  } catch (const abi::__forced_unwind&) {
    throw;  // a thread being cancelled or exiting must unwind
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "!!! orza_hash: the message callback threw (%s) on the line: %s\n",
                 exception.what(), line_buffer);
  } catch (...) {
    std::fprintf(stderr, "!!! orza_hash: the message callback threw on the line: %s\n",
                 line_buffer);
  }
}

}  // namespace

bool InsideMessageCallback() {
  return in_callback;
}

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
