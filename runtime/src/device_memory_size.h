// How much device memory the host runtime hands out: the emulated device's size, and how much of
// a request the machine can back right now.
#pragma once

#include <cstddef>

namespace orza_host::detail {

// The device's size: the test override if set, else ORZA_HOST_DEVICE_MEMORY (bytes, or a number
// with K, M, G or T for binary multiples, read at every call), else the least of physical
// memory, the memory limits of the process's cgroups and its address-space limit. A value of
// the variable that cannot be read gives a device of no memory (after a line on standard error).
std::size_t device_memory_size();

// What the machine can back now: the least of the kernel's available memory and each enclosing
// cgroup's room below its limit. Memory the runtime hands out is touched later (a table is
// cleared as it is made), and a page the machine cannot back then brings the OOM killer, not
// an error; so large requests beyond this are refused up front.
std::size_t backable_bytes();

}  // namespace orza_host::detail
