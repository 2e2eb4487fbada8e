// How big the tables are made: the number of hash functions of the interface's tables, the
// stash, the least space usage, the attempts a build makes, and the slot count for n entries.
// Plain C++ without device code, so that the Python module reads the numbers the library sizes
// its tables with (python/src/module.cpp) instead of copying them.
#pragma once

#include <cmath>

namespace Kesto::CuckooHashing {

// The number of hash functions of every table the exported functions make.
constexpr unsigned TABLE_FUNCTION_COUNT = 4;
// Slots of the stash behind the main table.
constexpr unsigned STASH_SLOT_COUNT = 101;
// Lowest space usage a table accepts, indexed by the number of hash functions.
constexpr float MIN_SPACE_USAGE[6] = {0.0f, 0.0f, 2.01f, 1.1f, 1.03f, 1.02f};
// Build gives up when its attempt counter reaches this value: at most 9 attempts.
constexpr unsigned BUILD_ATTEMPT_LIMIT = 10;
// The most attempts a build makes.
constexpr unsigned MAX_BUILD_ATTEMPTS = BUILD_ATTEMPT_LIMIT - 1;
// The largest slot count, main table and stash together: slot counts are 32-bit words.
constexpr double MAX_TOTAL_SLOTS = 4294967295.0;

// The main-table slots of a table of `entry_count` entries at `space_usage` slots per entry:
// the ceiling of the product, rounded to single precision before the ceiling (10 entries at 1.1
// give 11), and one more when that count is even. A double, so that a count beyond 32 bits
// reaches the caller's check (FitsSlotCount) unchanged.
//
// Odd because the low bits of (x ^ key) + y depend only on the low bits of the key: a slot
// count with a large power-of-two factor sends keys that agree in their low bits (strides,
// multiples of 1000, aligned offsets, or any keys once the count is a power of two) to the same
// N locations. An odd count lets every bit of the hash reach the location. No slots stay no
// slots.
inline double MainSlotCount(unsigned entry_count, float space_usage) {
  const float product = static_cast<float>(static_cast<double>(space_usage) * entry_count);
  const double count = std::ceil(product);
  return count != 0.0 && std::fmod(count, 2.0) == 0.0 ? count + 1.0 : count;
}

// Whether `main_slots` main-table slots and the stash fit a 32-bit slot count.
inline bool FitsSlotCount(double main_slots) {
  return main_slots + STASH_SLOT_COUNT <= MAX_TOTAL_SLOTS;
}

}  // namespace Kesto::CuckooHashing
