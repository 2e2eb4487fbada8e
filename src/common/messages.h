// Progress, warning and refusal lines on standard output. Each line is formatted into one shared
// buffer and printed while one lock is held, so that lines from tables on several threads never
// mix and the buffer is never written by two threads at once.
#pragma once

namespace Kesto::CuckooHashing {

// Prints "!!! <text>\n".
void PrintWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints "<text>\n", for the few lines that carry no "!!! " prefix.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Kesto::CuckooHashing
