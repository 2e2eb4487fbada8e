// A one-line progress bar on standard error, drawn only when standard error is a terminal.
#pragma once

#include <string>

namespace orza_tool {

class ProgressBar {
 public:
  explicit ProgressBar(unsigned total);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Shows `label` as the step now under way, after `done_` finished ones.
  void Start(const std::string& label);
  void Finish();  // the current step is done

 private:
  void Draw(const std::string& label);

  unsigned total_;
  unsigned done_ = 0;
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace orza_tool
