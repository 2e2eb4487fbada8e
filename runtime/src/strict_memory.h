// Device memory in strict mode: each block ends against an inaccessible guard page, a freed
// block stays mapped but inaccessible for a while, and a fault on either is reported with the
// block it hit (an access past a block's end, or to a freed block), as a GPU's memory checker
// would. Each block also records the device it belongs to.
#pragma once

#include <cstddef>

namespace orza_host::detail {

// A block of `size` bytes (256-byte aligned) on `device`, or nullptr when none could be had.
void* strict_allocate(std::size_t size, int device);
// Takes a block of strict_allocate back; false for an address it did not hand out.
bool strict_release(void* block);
// The device of a block of strict_allocate; 0 for any other address.
int strict_device_of(const void* block);

}  // namespace orza_host::detail
