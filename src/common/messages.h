// Progress, warning and refusal lines, on standard output unless a message callback is set.
// Each line is formatted into one shared buffer and printed (or handed to the callback) while
// one lock is held, so that lines from tables on several threads never mix and the buffer is
// never written by two threads at once. A callback that throws does not end the process (the
// line and the failure go to standard error); lines of calls made from inside the callback go to
// standard error too.
#pragma once

#include "orza_hash.h"

namespace Kesto::CuckooHashing {

// Prints "!!! <text>\n".
void PrintWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints "<text>\n", for the few lines that carry no "!!! " prefix.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True on a thread that is running the message callback: the library's calls refuse to run there
// (the callback holds the lines' lock, and perhaps the calling table's).
bool InsideMessageCallback();

// Lines go to `callback` (without their newline) from now on; null sends them to standard
// output again.
void SetMessageCallback(ORZAMessageCallback callback, void* user_data);

// Held by the forking thread across fork(), so that a child never inherits a line half printed
// by another thread (see table_access.cpp).
void LockMessagesForFork();
void UnlockMessagesAfterFork();

}  // namespace Kesto::CuckooHashing
