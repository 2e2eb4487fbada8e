// The environment variables the host runtime reads, parsed strictly: a value that cannot be
// read is never taken for another one. Each refusal is one line on standard error that names
// the variable, the value and the forms accepted, printed once per value.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace orza_host::detail {

// "1", "true", "yes", "on" and "0", "false", "no", "off", in any case; nullopt otherwise.
std::optional<bool> parse_boolean(std::string_view text);

// A whole decimal number from `least` to `most`; nullopt otherwise (signs, spaces, fractions and
// trailing characters included).
std::optional<unsigned long long> parse_whole(std::string_view text, unsigned long long least,
                                              unsigned long long most);

// A positive number of bytes: digits, or digits with a fraction and a binary suffix K, M, G or T
// (also KB, KiB, ...; any case): "1048576", "96M", "1.5G", "12KiB". nullopt for anything else,
// for 0 and for more than 2^64 - 1 bytes.
std::optional<std::size_t> parse_bytes(std::string_view text);

// "!!! orza host runtime: <name>=\"<value>\" is not <accepted>; <consequence>." on standard
// error, unless this value of the variable was reported already.
void report_setting(const char* name, const char* value, const char* accepted,
                    const char* consequence);

}  // namespace orza_host::detail
