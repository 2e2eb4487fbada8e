/*
 * Keeps one atomic counter per table kind and prints the three totals from a googletest
 * environment, whose TearDown runs after the last test.
 */
#include "case_tally.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>

namespace orza_reliability {

namespace {

std::array<std::atomic<unsigned>, 3> checked_builds{};

class TallyPrinter : public testing::Environment {
 public:
  void TearDown() override {
    std::printf(
        "[reliability] builds checked against the reference: basic %u, compacting %u, "
        "multivalue %u\n",
        checked_builds[0].load(), checked_builds[1].load(), checked_builds[2].load());
  }
};

// Registered before main runs the tests; gtest owns and deletes it.
[[maybe_unused]] testing::Environment* const printer =
    testing::AddGlobalTestEnvironment(new TallyPrinter);

}  // namespace

void CountCheckedBuild(ORZAHashTableType kind) {
  // The kind is itself the array index, so kinds past the last counter are ignored.
  if (kind <= ORZA_TABLE_MULTIVALUE) ++checked_builds[kind];
}

}  // namespace orza_reliability
