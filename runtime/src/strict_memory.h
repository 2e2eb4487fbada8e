// Device memory in strict mode: each block ends against an inaccessible guard page, a freed
// block stays mapped but inaccessible for a while, and a fault on either is reported with the
// block it hit (an access past a block's end, or to a freed block), as a GPU's memory checker
// would. Each block also records the device it belongs to. Registered host memory gets a device
// address of its own in the same way: its pages mapped a second time, ending against a guard
// page, and kept inaccessible for a while once unregistered.
#pragma once

#include <cstddef>

namespace orza_host::detail {

// A block of `size` bytes (256-byte aligned) on `device`, or nullptr when none could be had.
void* strict_allocate(std::size_t size, int device);
// Takes a block of strict_allocate back; false for an address it did not hand out.
bool strict_release(void* block);
// The device of a block of strict_allocate; 0 for any other address.
int strict_device_of(const void* block);

// Registered host memory's device address: the pages that hold [host, host + size) mapped a
// second time at an address of their own, the host's pages turned into the same (shared) pages
// with their contents, so that what either address writes the other reads. Returns the device
// address of `host` and sets `entry`, or returns nullptr when the pages cannot be shared that
// way (not private anonymous memory: a file mapping, for instance) or no mapping could be had;
// the host's pages are then as they were. With `read_only` the device address can only be read.
void* strict_alias(void* host, std::size_t size, bool read_only, std::size_t* entry);
// Gives the host pages of its own back, with their contents, and makes the device address
// inaccessible (a late access is reported).
void strict_unalias(std::size_t entry);
// In a forked child: the host's pages and the device address each made a private copy, so that
// neither shares pages with the parent any more (the two addresses then no longer alias).
void strict_unshare_in_child(std::size_t entry);

}  // namespace orza_host::detail
