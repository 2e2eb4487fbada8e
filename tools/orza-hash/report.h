// The table of figures orza-hash prints.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orza_tool {

class Report {
 public:
  void Add(std::string name, std::string value) {
    rows_.emplace_back(std::move(name), std::move(value));
  }
  void Print(const std::string& title) const;

 private:
  std::vector<std::pair<std::string, std::string>> rows_;
};

std::string FormatCount(unsigned long long count);                 // 1,000,000
std::string FormatRate(unsigned long long items, double seconds);  // 123.4 M keys/s
std::string FormatFixed(double value, int decimals);
// The bytes per key that a build added, from the device memory in use before and after it.
std::string FormatBytesPer(std::size_t before, std::size_t after, unsigned count);

// The row every kind's job reports about the size of its cuckoo table: `entries` at
// `space_usage` slots each, as the interface sizes a table (the product rounded to single
// precision, then up, then to the next odd count), and the stash.
void AddTableSize(Report& report, unsigned entries, float space_usage);
// "12.3 M keys/s (2,000,000 queries, hit fraction 0.50)"
std::string FormatLookup(unsigned long long queries, double seconds, double hit_fraction);

}  // namespace orza_tool
