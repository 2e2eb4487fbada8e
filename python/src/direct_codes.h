// Codes of a factorisation whose keys lie in a small range: an array indexed by key - lowest
// key takes the place of a hash table. The codes are numbered as pandas.factorize numbers them:
// in order of first appearance, or in ascending order of the keys.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host_arrays.h"

namespace orza_python {

struct DirectInput {
  HostIntegers keys;
  const bool* missing;  // null: nothing is missing; else the keys of missing elements lie in the
                        // range of the others (the caller gives them a present element's key)
  bool code_missing;    // false: missing elements are coded -1
  bool sort;            // codes in ascending order of the keys (missing last), not first sight
};

// Writes codes[i] for every element and returns the position of the first element of each code,
// in code order; or returns nothing, having written nothing, when the keys span more than
// `slot_limit` values. Code is std::int64_t or std::int32_t (the caller makes sure that the
// codes fit). Throws CallCancelled when the interruptible call it runs in is cancelled.
template <class Code>
std::optional<std::vector<std::int64_t>> DirectFactorize(const DirectInput& input,
                                                         std::uint64_t slot_limit, Code* codes);

}  // namespace orza_python
