#include "number_parsing.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace orza_tool {

bool ParseUnsigned(std::string_view text, unsigned& value) {
  unsigned long long parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed > 0xFFFFFFFFull) {
    return false;
  }
  value = static_cast<unsigned>(parsed);
  return true;
}

bool ParseDouble(std::string_view text, double& value) {
  // from_chars for floating point is not in every standard library this builds with.
  std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(value);
}

}  // namespace orza_tool
