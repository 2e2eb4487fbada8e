// Grid shapes for one-thread-per-item launches, and the eviction-chain bound of a build.
#pragma once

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

// 4 * ceil(log2(key_count) * -1 / (1.1594772 * ln(load) + 0.028255)), with the single-precision
// roundings that make the worked values exact. 0 keys give 0.
unsigned iteration_limit(unsigned key_count, unsigned slot_count);

}  // namespace Kesto::CuckooHashing
