// Freed device blocks kept for the next allocation of the same size. A block fresh from the
// system is zeroed by the kernel page by page at its first touch, and a caller that allocates
// its arrays anew at every call (a table of a million keys with its scratch and its results)
// would pay that at every call. Kept blocks are not device memory: the runtime's checks refuse
// them as they refuse any freed block. The pages of large kept blocks are the kernel's to take
// back under memory pressure (a block taken again then faults those pages in anew).
#pragma once

#include <cstddef>

namespace orza_host::detail {

// A kept block of exactly `bytes` at `alignment`, or null.
void* take_kept_block(std::size_t bytes, std::size_t alignment);

// Keeps a block that cudaFree gave back; false when it is not kept (the caller frees it).
bool keep_freed_block(void* memory, std::size_t bytes, std::size_t alignment);

// Frees every kept block: an allocation that the system refused tries again after it.
void free_kept_blocks();

// The bytes of the kept blocks.
std::size_t kept_bytes();

}  // namespace orza_host::detail
