// The strict mode of the host runtime (ORZA_HOST_STRICT=1): the runtime behaves as a GPU may,
// not as kindly as a CPU can. Default-stream work runs asynchronously to the host and waits for
// a synchronising call; non-blocking streams do not order themselves after the default stream;
// freed device memory stays inaccessible; faults a GPU would raise are reported and end the
// process, naming what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orza_host::detail {

// Read once from the environment; the same for the whole process.
bool strict();

// Prints "!!! orza host runtime (strict): <message>" and the calling stack to standard error,
// then aborts, as a GPU fault ends the process; with ORZA_HOST_STRICT=report it returns and the
// process goes on (every report is printed, as a memory checker lists them).
void strict_report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for faults after which nothing can go on (a signal): it always aborts.
[[noreturn]] void strict_fault(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The live device allocations (their starts) that the words of `bytes` point into: what a
// kernel's closure or a copy refers to, as far as the runtime can see it. Registered host memory
// that a word reaches by its device address counts too (by the device address of its first
// byte). A word may also be two smaller values side by side (or one and padding), so what it
// seems to point to is only recorded, never reported.
std::vector<std::uintptr_t> referenced_allocations(const void* bytes, std::size_t size);

}  // namespace orza_host::detail
