// How the library launches its kernels (one thread per item, one block size, one grid shape, the
// launch checked), and the eviction-chain bound of a build.
#pragma once

#include "common/error_check.h"
#include "orza_runtime.h"

namespace Kesto::CuckooHashing {

constexpr unsigned THREADS_PER_BLOCK = 64;
constexpr unsigned GRID_X_LIMIT = 16384;

// Where the formula below gives no finite positive bound (a load factor of about 0.976 or
// more, or an overflow), a build uses this many exchanges per thread instead. It is above
// every limit that a table sized by Initialize produces (at most 21,252 for 2^32 keys at the
// four-function minimum of 1.03), so those stay exact.
constexpr unsigned MAX_ITERATION_LIMIT = 1u << 16;

// (blocks, 1, 1) up to GRID_X_LIMIT blocks of THREADS_PER_BLOCK, else a two-dimensional grid.
dim3 launch_grid(unsigned n);

// Every launcher's launch: with `items` items nothing is launched when there are none; otherwise
// launch(grid, block) launches its kernel, one thread per item, on the grid of launch_grid(items)
// in blocks of THREADS_PER_BLOCK, and the launch is checked (common/error_check.h), `step` naming
// the work in the message, with the launcher's file and line.
template <class Launch>
void LaunchOverItems(unsigned items, const char* step, Launch&& launch,
                     CodePlace where = CodePlace::current()) {
  if (items == 0) return;
  launch(launch_grid(items), dim3(THREADS_PER_BLOCK, 1, 1));
  CheckLastError(step, where);
}

// 4 * ceil(log2(key_count) * -1 / (1.1594772 * ln(load) + 0.028255)), with the single-precision
// roundings that make the worked values exact. 0 keys give 0.
unsigned iteration_limit(unsigned key_count, unsigned slot_count);

}  // namespace Kesto::CuckooHashing
