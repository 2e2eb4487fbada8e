// ORZA_HOST_STRICT, ORZA_HOST_DEVICES and ORZA_HOST_HUGE_PAGES, read once per process: each
// value runs in a child process. A value that cannot be read is refused with a line naming the
// variable, the value and the forms accepted, and the default holds; the strict runtime's two
// devices tell whether it is on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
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

// Exits with 1 when a fresh block of 8 MiB lies in a mapping advised into transparent huge pages
// (the "hg" flag of /proc/self/smaps), 0 when not, 100 when it cannot tell.
[[noreturn]] void ExitWithTheHugePageAdvice() {
  void* block = nullptr;
  if (cudaMalloc(&block, std::size_t{8} << 20) != cudaSuccess) std::_Exit(100);
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(maps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      std::exit(line.find(" hg") != std::string::npos ? 1 : 0);
    }
  }
  std::_Exit(100);
}

TEST(RuntimeSettings, LargeBlocksGetHugePagesOnlyWhenAsked) {
  struct Case {
    const char* value;
    int advised;
    bool refused;
  };
  const Case cases[] = {
      {nullptr, 0, false}, {"1", 1, false}, {"on", 1, false},    {"0", 0, false},
      {"off", 0, false},   {"", 0, true},   {"always", 0, true},
  };
  for (const Case& c : cases) {
    const ChildEnvironment strict("ORZA_HOST_STRICT", nullptr);
    const ChildEnvironment huge("ORZA_HOST_HUGE_PAGES", c.value);
    const std::string refusal =
        c.refused ? "!!! orza host runtime: ORZA_HOST_HUGE_PAGES=\"" + std::string(c.value) +
                        "\" is not 1, true, yes, on, 0, false, no, off \\(any case\\); large "
                        "blocks get 4 KiB pages"
                  : "";
    EXPECT_EXIT(ExitWithTheHugePageAdvice(), testing::ExitedWithCode(c.advised), refusal)
        << "ORZA_HOST_HUGE_PAGES=" << (c.value != nullptr ? c.value : "(unset)");
  }
}

}  // namespace
