#include "hash_table/launch_geometry.h"

#include <cmath>
#include <cstdint>

namespace Kesto::CuckooHashing {

dim3 launch_grid(unsigned n) {
  // In 64 bits: n + 63 wraps to a grid of no blocks for the largest counts.
  const auto blocks =
      static_cast<unsigned>((std::uint64_t{n} + THREADS_PER_BLOCK - 1) / THREADS_PER_BLOCK);
  if (blocks <= GRID_X_LIMIT) return dim3(blocks, 1, 1);
  return dim3(GRID_X_LIMIT, (blocks + GRID_X_LIMIT - 1) / GRID_X_LIMIT, 1);
}

unsigned iteration_limit(unsigned key_count, unsigned slot_count) {
  if (key_count == 0) return 0;
  if (slot_count == 0) return MAX_ITERATION_LIMIT;
  const float load = static_cast<float>(static_cast<double>(key_count) / slot_count);
  const float ln_load = static_cast<float>(std::log(static_cast<double>(load)));
  const float log_load = static_cast<float>(ln_load / std::log(2.71828183));
  const double k = -1.0 / (log_load * 1.1594772 + 0.028255);
  const float log2_keys =
      static_cast<float>(std::log(static_cast<double>(key_count)) / std::log(2.0));
  const double limit = std::ceil(log2_keys * k) * 4.0;
  // A load at or past the formula's pole gives an infinite, negative or absurd bound.
  if (!(limit >= 0.0) || limit > MAX_ITERATION_LIMIT) return MAX_ITERATION_LIMIT;
  return static_cast<unsigned>(static_cast<long long>(limit));
}

}  // namespace Kesto::CuckooHashing
