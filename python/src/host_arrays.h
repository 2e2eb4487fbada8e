// Host arrays in and out of the tables: integer arrays of any width checked and converted to
// 32-bit words (or the 64-bit words of tables of 64-bit keys) in device memory, and lookup results
// given their fill and found mask. Each pass runs on several threads for large arrays; callers
// release the GIL around them.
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
  // True when some element lies outside 0 .. 4294967295 (only when such elements are not
  // refused): a query's word is then 0xFFFFFFFF, which a table of 32-bit keys answers as absent;
  // the words of keys are then not the keys (they need 64-bit words).
  bool holds_outside = false;
};

// Converts every element to a 32-bit word in a new device array. With `refuse_outside`, throws
// std::invalid_argument (ValueError) naming the first element that a 32-bit word cannot hold
// exactly (a negative value or one above 4294967295); without, such elements set holds_outside.
StagedWords StageIntegers(const HostIntegers& array, Role role, bool refuse_outside = true);

// How integers map to the 64-bit words of a table of 64-bit keys: kUnsigned takes the values
// 0 .. 2^64 - 1 as they are; kSigned the values -2^63 .. 2^63 - 1 with the top bit flipped,
// so that the words ascend as the values do.
enum class KeyDomain { kUnsigned, kSigned };

struct StagedKeys64 {
  DeviceKeys64 words;
  // True when some element of the domain has the word 0xFFFFFFFFFFFFFFFF, the one key the tables
  // cannot store (2^64 - 1 for kUnsigned, 2^63 - 1 for kSigned).
  bool holds_reserved = false;
  // True when some element lies outside the domain (a negative value for kUnsigned, one above
  // 2^63 - 1 for kSigned): its word is 0xFFFFFFFFFFFFFFFF, which lookups answer as absent.
  bool holds_outside = false;
};

// Converts every element to its 64-bit word of `domain` in a new device array, in one pass.
StagedKeys64 StageKeys64(const HostIntegers& array, KeyDomain domain);

// The row positions 0 .. count-1 as device words: the values of a table that indexes rows.
DeviceWords Positions(std::size_t count);

// Lookup results of basic and compacting tables, 0xFFFFFFFF for an absent key. Absent entries
// become `fill`: in place when `wide` is null (fill is then a 32-bit word), else every result
// goes to `wide`. `found`, when not null, gets true for each present key.
void FinishLookup(unsigned* results, std::size_t count, long long fill, long long* wide,
                  bool* found);

}  // namespace orza_python
