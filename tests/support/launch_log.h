// Records the kernels the host runtime launches, and can act after chosen launches.
#pragma once

#include "orza_config.h"

#if ORZA_BACKEND_HOST
#include <functional>
#include <string>
#include <vector>

#include "orza_host/testing.h"

namespace orza_test {

// Installs itself as the launch observer for its lifetime.
class LaunchLog {
 public:
  // Called after every launch with the kernel's name and how many launches of that exact name
  // came before it.
  using Action = std::function<void(const std::string& kernel, int earlier_launches)>;

  explicit LaunchLog(Action action = nullptr) : action_(std::move(action)) {
    orza_host::set_launch_observer(&LaunchLog::Record, this);
  }
  ~LaunchLog() { orza_host::set_launch_observer(nullptr, nullptr); }
  LaunchLog(const LaunchLog&) = delete;
  LaunchLog& operator=(const LaunchLog&) = delete;

  const std::vector<std::string>& names() const { return names_; }
  int count(const std::string& kernel) const {
    int n = 0;
    for (const std::string& name : names_) n += name == kernel;
    return n;
  }

 private:
  static void Record(const char* kernel, void* self) {
    auto* log = static_cast<LaunchLog*>(self);
    const int earlier = log->count(kernel);
    log->names_.emplace_back(kernel);
    if (log->action_) log->action_(kernel, earlier);
  }

  Action action_;
  std::vector<std::string> names_;
};

}  // namespace orza_test
#endif
