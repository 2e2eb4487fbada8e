// One measured point of `orza-hash bench`: a table of one kind, function count, key count and
// space usage, built and queried once. The CSV, JSON and SVG writers all read these records, so
// what is written and what is plotted come from the same numbers.
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace orza_tool {

struct BenchPoint {
  std::string kind;
  unsigned functions = 4;
  unsigned keys = 0;  // distinct keys given to the build, each once
  float space_usage = 0;
  unsigned slots = 0;  // main-table slots
  bool built = false;
  unsigned build_attempts = 0;
  unsigned stash_size = 0;
  double build_keys_per_second = NAN;
  double lookup_queries_per_second = NAN;
  // Stored keys by where their lookup finds them: locations 0..functions-1, then the stash.
  std::vector<unsigned long long> keys_at;
  double reads_found = NAN;   // mean slot reads of a lookup for a stored key
  double reads_absent = NAN;  // mean slot reads of a lookup for an absent key
  double replayed_exchanges_per_key = NAN;
  // Wrong lookup answers plus stored keys that their own lookup cannot reach.
  unsigned long long faults = 0;

  double load_factor() const { return slots == 0 ? NAN : static_cast<double>(keys) / slots; }
};

}  // namespace orza_tool
