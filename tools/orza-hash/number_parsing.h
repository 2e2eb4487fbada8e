// Whole-string number parsing for command-line values: trailing text or overflow is refused.
#pragma once

#include <string_view>

namespace orza_tool {

bool ParseUnsigned(std::string_view text, unsigned& value);
bool ParseDouble(std::string_view text, double& value);  // finite values only

}  // namespace orza_tool
