// A library instance for each test, the two served configurations, and input generators.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "orza32.h"

namespace orza_test {

inline constexpr ORZAPlanConfig kSumConfig{ORZA_SCAN, ORZA_ADD, ORZA_UINT,
                                           ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE};
// The sort's operator word is left unset by its callers; any value must do.
inline constexpr ORZAPlanConfig kSortConfig{ORZA_SORT_RADIX, 0x5A5A5A5Au, ORZA_UINT,
                                            ORZA_OPTION_KEY_VALUE_PAIRS};

class PrimitivesTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override { EXPECT_EQ(orzaDestroy(library_), ORZA_OK); }

  // A plan that the test destroys itself; 0 (and a failed expectation) if refused.
  ORZAPlanHandle MakePlan(const ORZAPlanConfig& config, std::size_t count) {
    ORZAPlanHandle plan = 0;
    EXPECT_EQ(orzaPlan(library_, &plan, config, count, 1, 0), ORZA_OK);
    EXPECT_NE(plan, 0u);
    return plan;
  }

  ORZALibraryHandle library_ = 0;
};

inline std::vector<unsigned> RandomWords(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<unsigned> words(count);
  for (unsigned& word : words) word = static_cast<unsigned>(generator());
  return words;
}

}  // namespace orza_test
