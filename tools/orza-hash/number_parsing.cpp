/*
 * Parses numbers strictly and splits options for the commands. A number counts only if the whole
 * text was consumed, and failure is reported through the return value.
 */
#include "number_parsing.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace orza_tool {

bool ParseUnsigned(std::string_view text, unsigned& value) {
  unsigned long long parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // Parsing in 64 bits lets 4294967296 be read and then refused by the range check; 12x fails
  // because the end stops at the x.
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
  // Overflow yields infinity, which isfinite refuses. The value is overwritten even when the
  // result is false.
  return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(value);
}

bool SplitOption(int argc, const char* const* argv, int& i, std::string_view& name,
                 std::string_view& value, std::string& error) {
  const std::string_view argument = argv[i];
  const std::size_t equals = argument.find('=');
  // Without an equals sign the position is npos, and substr then takes the whole argument.
  name = argument.substr(0, equals);
  if (!name.starts_with("--")) {
    error = "unexpected argument '" + std::string(argument) + "'";
    return false;
  }
  if (equals != std::string_view::npos) {
    value = argument.substr(equals + 1);
  } else if (i + 1 < argc) {
    value = argv[++i];
  } else {
    error = "option " + std::string(name) + " needs a value";
    return false;
  }
  return true;
}

}  // namespace orza_tool
