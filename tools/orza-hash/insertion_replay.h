// The insertion chain of the build replayed one key at a time on the host, with a built table's
// constants: an estimate of the exchanges a build makes, which the insertion kernel does not
// count. Keys run one after another here, not side by side, so contention is absent.
#pragma once

#include <span>

#include "table_analysis.h"

namespace orza_tool {

struct InsertionReplay {
  unsigned long long exchanges = 0;  // slot exchanges in the main table, all keys together
  unsigned long long stashed = 0;    // keys whose chain ran out and found their stash slot free
  unsigned long long left_over = 0;  // keys whose stash slot was taken as well
  double ExchangesPerKey(std::size_t key_count) const {
    return key_count == 0 ? 0.0 : static_cast<double>(exchanges) / key_count;
  }
};

// Inserts `keys` in order into an empty copy of `table`'s slot array with `table`'s constants,
// through the insertion kernel's own chain, at most `iteration_limit` exchanges per key.
InsertionReplay ReplayInsertion(const TableImage& table, std::span<const unsigned> keys,
                                unsigned iteration_limit);

}  // namespace orza_tool
