/*
 * Turns the text of a setting into a boolean, a bounded whole number or a byte count, and prints a
 * complaint about a value that was refused. The parsers keep no state and signal refusal only
 * through an empty optional, so the caller picks the fallback and passes its description to the
 * reporter. The reporter alone holds shared state, a mutex-guarded set of the name and value pairs
 * already printed.
 */
#include "settings.h"

#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <string>

namespace orza_host::detail {

namespace {

char lower(char c) {
  // Maps ASCII letters only, so the result does not depend on the locale and a negative char
  // passes through unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<bool> parse_boolean(std::string_view text) {
  for (const std::string_view yes : {"1", "true", "yes", "on"}) {
    if (same_ignoring_case(text, yes)) return true;
  }
  for (const std::string_view no : {"0", "false", "no", "off"}) {
    if (same_ignoring_case(text, no)) return false;
  }
  return std::nullopt;
}

std::optional<unsigned long long> parse_whole(std::string_view text, unsigned long long least,
                                              unsigned long long most) {
  if (text.empty() || text.size() > 19) return std::nullopt;  // 19 digits cannot overflow
  unsigned long long value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Both bounds are inclusive.
  if (value < least || value > most) return std::nullopt;
  return value;
}

std::optional<std::size_t> parse_bytes(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_digit(text[at])) ++at;
  const std::string_view whole = text.substr(0, at);
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    fraction = text.substr(start, at - start);
    if (fraction.empty()) return std::nullopt;
  }
  // A whole part is required, so ".5G" is refused. At most 19 digits fit the 64-bit number, and 18
  // fraction digits keep the denominator at or below 10^18.
  if (whole.empty() || whole.size() > 19 || fraction.size() > 18) return std::nullopt;
  std::string_view suffix = text.substr(at);
  unsigned shift = 0;
  if (!suffix.empty()) {
    const std::string_view units = "kmgt";
    const std::size_t unit = units.find(lower(suffix[0]));
    const std::string_view rest = suffix.substr(1);
    // A lone "B" is refused, because the first suffix letter must be a unit.
    if (unit == std::string_view::npos ||
        !(rest.empty() || same_ignoring_case(rest, "b") || same_ignoring_case(rest, "ib"))) {
      return std::nullopt;
    }
    // The position in "kmgt" gives the power: k is 0 and shifts by 10, t is 3 and shifts by 40.
    shift = 10 * static_cast<unsigned>(unit + 1);
  } else if (!fraction.empty()) {
    return std::nullopt;  // no fraction of a byte
  }
  unsigned long long number = 0;
  for (const char c : whole) number = number * 10 + static_cast<unsigned>(c - '0');
  constexpr auto kMost = std::numeric_limits<std::size_t>::max();
  // Tested before shifting, since the shift would silently drop high bits: "16777216T" is 2^64 and
  // stops here.
  if (number > (kMost >> shift)) return std::nullopt;
  std::size_t bytes = static_cast<std::size_t>(number) << shift;
  // The fraction of the unit, rounded down to a byte: floor(digits / 10^count * 2^shift), one
  // bit of the shift at a time (the remainder stays below 10^18, so doubling it cannot overflow).
  unsigned long long remainder = 0;
  unsigned long long denominator = 1;
  for (const char c : fraction) {
    remainder = remainder * 10 + static_cast<unsigned>(c - '0');
    denominator *= 10;
  }
  std::size_t part = 0;
  for (unsigned bit = 0; bit < shift; ++bit) {
    remainder *= 2;
    // For "1.5G", 5/10 doubles to 10/10, giving bit 1 and remainder 0; the other 29 rounds only
    // double part, ending at 2^29.
    part = part * 2 + remainder / denominator;
    remainder %= denominator;
  }
  if (part > kMost - bytes) return std::nullopt;
  bytes += part;
  // Checked after the fraction is added: "0.5K" yields 512, but "0.0001K" rounds down to 0 and is
  // refused.
  if (bytes == 0) return std::nullopt;
  return bytes;
}

void report_setting(const char* name, const char* value, const char* accepted,
                    const char* consequence) {
  static std::mutex mutex;
  static auto* reported = new std::set<std::string>;  // never freed: reports may come at exit
  {
    std::lock_guard lock(mutex);
    // The insertion decides which thread prints, so the lock can be released before the write to
    // stderr.
    if (!reported->insert(std::string(name) + '=' + value).second) return;
  }
  std::fprintf(stderr, "!!! orza host runtime: %s=\"%s\" is not %s; %s.\n", name, value, accepted,
               consequence);
  std::fflush(stderr);
}

}  // namespace orza_host::detail
