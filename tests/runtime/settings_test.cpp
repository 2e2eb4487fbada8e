// ORZA_HOST_STRICT and ORZA_HOST_DEVICES, read once per process: each value runs in a child
// process. A value that cannot be read is refused with a line naming the variable, the value and
// the forms accepted, and the default holds; the strict runtime's two devices tell whether it
// is on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "orza_host/runtime.h"

namespace {

// Sets a variable for the children started while it lives; the parent's value comes back.
class ChildEnvironment {
 public:
  ChildEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* previous = std::getenv(name)) previous_ = previous;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ChildEnvironment() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

[[noreturn]] void ExitWithTheDeviceCount() {
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess) std::_Exit(100);
  std::exit(count);
}

struct Setting {
  const char* strict;
  const char* devices;
  int device_count;  // what the child sees
  bool refused;      // a line on standard error names the value
};

// As a regular expression.
constexpr const char* kStrictForms = "1, true, yes, on, 0, false, no, off \\(any case\\) or report";

TEST(RuntimeSettings, BooleansTakeEitherValuesUsualSpellingsAndOtherValuesAreRefused) {
  const Setting cases[] = {
      {"1", nullptr, 2, false},     {"true", nullptr, 2, false},   {"YES", nullptr, 2, false},
      {"On", nullptr, 2, false},    {"report", nullptr, 2, false}, {"0", nullptr, 1, false},
      {"false", nullptr, 1, false}, {"No", nullptr, 1, false},     {"OFF", nullptr, 1, false},
      {nullptr, nullptr, 1, false}, {"garbage", nullptr, 1, true}, {"", nullptr, 1, true},
      {"2", nullptr, 1, true},
  };
  for (const Setting& c : cases) {
    const ChildEnvironment strict("ORZA_HOST_STRICT", c.strict);
    const std::string refusal =
        c.refused ? "!!! orza host runtime: ORZA_HOST_STRICT=\"" + std::string(c.strict) +
                        "\" is not " + kStrictForms + "; the runtime runs in its default mode"
                  : "";
    EXPECT_EXIT(ExitWithTheDeviceCount(), testing::ExitedWithCode(c.device_count), refusal)
        << "ORZA_HOST_STRICT=" << (c.strict != nullptr ? c.strict : "(unset)");
  }
}

TEST(RuntimeSettings, TheStrictDeviceCountIsAWholeNumberFrom1To16) {
  const Setting cases[] = {
      {"1", "1", 1, false},   {"1", "4", 4, false},
      {"1", "16", 16, false}, {"1", nullptr, 2, false},
      {"1", "0", 2, true},    {"1", "17", 2, true},
      {"1", "-1", 2, true},   {"1", "2.5", 2, true},
      {"1", "x", 2, true},    {"1", " 3", 2, true},
      {"1", "", 2, true},     {"0", "4", 1, false},  // read by the strict runtime only
  };
  for (const Setting& c : cases) {
    const ChildEnvironment strict("ORZA_HOST_STRICT", c.strict);
    const ChildEnvironment devices("ORZA_HOST_DEVICES", c.devices);
    const std::string refusal =
        c.refused ? "!!! orza host runtime: ORZA_HOST_DEVICES=\"" + std::string(c.devices) +
                        "\" is not a whole number of devices from 1 to 16; the strict runtime "
                        "has its default of 2 devices"
                  : "";
    EXPECT_EXIT(ExitWithTheDeviceCount(), testing::ExitedWithCode(c.device_count), refusal)
        << "ORZA_HOST_DEVICES=" << (c.devices != nullptr ? c.devices : "(unset)");
  }
}

}  // namespace
