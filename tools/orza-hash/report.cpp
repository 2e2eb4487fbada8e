/*
 * Gathers name and value rows and formats the figures that go into them. The Format functions
 * return finished text, so a Report holds only strings and Print writes them to standard output in
 * the order they were added. AddTableSize recomputes the slot count from the entries and the space
 * usage instead of reading it from a table.
 */
#include "report.h"

#include <cmath>
#include <cstdio>

namespace orza_tool {

void Report::Print(const std::string& title) const {
  std::printf("\n%s\n", title.c_str());
  for (const auto& [name, value] : rows_) std::printf("  %-20s %s\n", name.c_str(), value.c_str());
}

std::string FormatCount(unsigned long long count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: 1234567 gets one at i = 1 (6
    // left) and at i = 4 (3 left), giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string FormatRate(unsigned long long items, double seconds) {
  if (seconds <= 0) return "-";
  return FormatFixed(items / seconds / 1e6, 1) + " M keys/s";
}

std::string FormatFixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string FormatBytesPer(std::size_t before, std::size_t after, unsigned count) {
  // Another process on the same device can free memory between the two readings.
  if (count == 0) return "n/a";
  // The sizes are unsigned, so without this test the subtraction below would wrap to a huge
  // figure.
  if (after < before) return "unknown (device memory in use went down)";
  return FormatFixed(static_cast<double>(after - before) / count, 2);
}

void AddTableSize(Report& report, unsigned entries, float space_usage) {
  // The product is narrowed to float before rounding up, which matters above 2^24, where a float
  // cannot hold every integer. For 3 entries at 1.25, 3.75 rounds up to 4 and the odd step makes
  // it 5.
  const float rounded = std::ceil(static_cast<float>(static_cast<double>(space_usage) * entries));
  auto slots = static_cast<unsigned long long>(rounded);
  if (slots != 0) slots |= 1;  // the tables make their slot count odd
  report.Add("slots", FormatCount(slots) + " + 101 stash (" + FormatCount(entries) +
                          " entries at space usage " + FormatFixed(space_usage, 2) + ")");
}

std::string FormatLookup(unsigned long long queries, double seconds, double hit_fraction) {
  return FormatRate(queries, seconds) + " (" + FormatCount(queries) + " queries, hit fraction " +
         FormatFixed(hit_fraction, 2) + ")";
}

}  // namespace orza_tool
