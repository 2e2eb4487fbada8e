// Command-line parsing shared by orza-hash's commands: options and whole-string numbers
// (trailing text or overflow is refused).
#pragma once

#include <string>
#include <string_view>

namespace orza_tool {

bool ParseUnsigned(std::string_view text, unsigned& value);
bool ParseDouble(std::string_view text, double& value);  // finite values only

// Splits argv[i] into its option name ("--name") and value, given as "--name=value" or as the
// next argument (then i moves past it). False with `error` set for an argument that is not an
// option or an option without a value.
bool SplitOption(int argc, const char* const* argv, int& i, std::string_view& name,
                 std::string_view& value, std::string& error);

}  // namespace orza_tool
