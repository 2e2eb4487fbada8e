// The table of figures orza-hash prints.
#pragma once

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

}  // namespace orza_tool
