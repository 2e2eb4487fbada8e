// Codes of a factorisation whose keys repeat a lot: each thread codes its chunk of the keys
// through a table of its own that holds the chunk's distinct keys (and grows with them, so
// that few distinct keys stay in the core's cache), then the tables are merged in chunk order,
// which numbers the keys in order of first appearance as pandas.factorize does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "host_arrays.h"

namespace orza_python {

struct MemoInput {
  HostIntegers keys;
  const bool* missing;  // null: nothing is missing
  bool code_missing;    // false: missing elements are coded -1
  bool sort;            // codes in ascending order of the keys (missing last), not first sight
  // A chunk that holds more distinct keys than this fraction of all the elements, or than
  // `most_keys`, ends the call: its table would outgrow the core's cache, where a table sized
  // for every key codes them faster.
  double most_distinct;
  std::size_t most_keys;
};

// Writes codes[i] for every element, numbered in order of first appearance (or of the keys),
// and returns the
// position of the first element of each code; or returns nothing when a chunk holds more
// distinct keys than `most_distinct` and `most_keys` allow (the codes are then left half
// written). Code is
// std::int64_t or std::int32_t. Throws CallCancelled when the call it runs in is cancelled.
template <class Code>
std::optional<std::vector<std::int64_t>> MemoFactorize(const MemoInput& input, Code* codes);

}  // namespace orza_python
