// Host arrays in and out of the tables: integer arrays of any width checked and converted to
// 32-bit words in device memory, and lookup results given their fill and found mask. Each pass
// runs on several threads for large arrays; callers release the GIL around them.
#pragma once

#include <cstddef>

#include "device_words.h"

namespace orza_python {

// What an array is for: it decides the range it must lie in and the words it may not hold.
enum class Role { kKeys, kValues, kQueries };

// A one-dimensional host array of integers: `count` elements `stride` bytes apart.
struct HostIntegers {
  const void* data;
  std::ptrdiff_t stride;
  std::size_t count;
  unsigned bits;  // 8, 16, 32 or 64
  bool is_signed;
};

struct StagedWords {
  DeviceWords words;
  // True when some element is 0xFFFFFFFF: the key that the tables keep beside them, or the value
  // that a lookup cannot tell from an absent key.
  bool holds_not_found = false;
};

// Converts every element to a 32-bit word in a new device array. Throws std::invalid_argument
// (ValueError) naming the first element that a 32-bit word cannot hold exactly (a negative
// value or one above 4294967295).
StagedWords StageIntegers(const HostIntegers& array, Role role);

// The row positions 0 .. count-1 as device words: the values of a table that indexes rows.
DeviceWords Positions(std::size_t count);

// Lookup results of basic and compacting tables, 0xFFFFFFFF for an absent key. Absent entries
// become `fill`: in place when `wide` is null (fill is then a 32-bit word), else every result
// goes to `wide`. `found`, when not null, gets true for each present key.
void FinishLookup(unsigned* results, std::size_t count, long long fill, long long* wide,
                  bool* found);

}  // namespace orza_python
