// Runs part of a test in a child process under the host runtime's strict mode
// (ORZA_HOST_STRICT=1): default-stream work queued as on a GPU, frees that do not wait, two
// devices, and the faults a GPU would raise reported, ending the child. Death tests re-execute
// the test binary; the child inherits the setting from its start, the parent keeps its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orza_test {

class StrictRuntimeChildren {
 public:
  StrictRuntimeChildren() {
    if (const char* value = std::getenv("ORZA_HOST_STRICT")) previous_ = value;
    setenv("ORZA_HOST_STRICT", "1", 1);
  }
  ~StrictRuntimeChildren() {
    if (previous_) {
      setenv("ORZA_HOST_STRICT", previous_->c_str(), 1);
    } else {
      unsetenv("ORZA_HOST_STRICT");
    }
  }
  StrictRuntimeChildren(const StrictRuntimeChildren&) = delete;
  StrictRuntimeChildren& operator=(const StrictRuntimeChildren&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace orza_test

// The child runs the statement and passes when no expectation in it failed.
#define EXPECT_PASSES_UNDER_STRICT_RUNTIME(...)                     \
  do {                                                              \
    const ::orza_test::StrictRuntimeChildren orza_strict_children_; \
    const auto orza_strict_body_ = [&] { __VA_ARGS__; };            \
    EXPECT_EXIT(                                                    \
        {                                                           \
          orza_strict_body_();                                      \
          std::exit(::testing::Test::HasFailure() ? 1 : 0);         \
        },                                                          \
        ::testing::ExitedWithCode(0), "");                          \
  } while (0)

// The child runs the statement, which the strict runtime must end with a report matching
// `regex`.
#define EXPECT_REPORTED_UNDER_STRICT_RUNTIME(regex, ...)            \
  do {                                                              \
    const ::orza_test::StrictRuntimeChildren orza_strict_children_; \
    const auto orza_strict_body_ = [&] { __VA_ARGS__; };            \
    EXPECT_DEATH(orza_strict_body_(), regex);                       \
  } while (0)
