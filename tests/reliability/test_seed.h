// Seeds of the randomised reliability cases. They are fixed, so that a failure repeats, and can
// be moved with the environment variable ORZA_TEST_SEED (read here, by the tests only) to
// explore other data.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace orza_reliability {

inline std::uint32_t BaseSeed() {
  static const std::uint32_t seed = [] {
    const char* text = std::getenv("ORZA_TEST_SEED");
    if (text == nullptr || *text == '\0') return std::uint32_t{20261213};
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
  }();
  return seed;
}

// A case's own seed, so that cases draw different data from one base seed.
inline std::uint32_t CaseSeed(std::uint32_t case_number) {
  return BaseSeed() * 2654435761u + case_number * 40503u + 1u;
}

// A stable number for a case's name, so that a case's data do not change when cases are added.
inline std::uint32_t NameNumber(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// For SCOPED_TRACE: how to repeat or vary a failing case.
inline std::string SeedNote(std::uint32_t case_seed) {
  return "data seed " + std::to_string(case_seed) +
         " from ORZA_TEST_SEED=" + std::to_string(BaseSeed()) +
         " (set ORZA_TEST_SEED to draw other data)";
}

}  // namespace orza_reliability
