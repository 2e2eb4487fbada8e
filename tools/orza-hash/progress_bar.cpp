#include "progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace orza_tool {

namespace {
constexpr unsigned kBarWidth = 30;
}

ProgressBar::ProgressBar(unsigned total) : total_(total), enabled_(isatty(STDERR_FILENO) != 0) {}

ProgressBar::~ProgressBar() {
  // Leaves the finished bar on its own line, so that later messages start cleanly.
  if (drawn_) std::fputc('\n', stderr);
}

void ProgressBar::Start(const std::string& label) {
  Draw(label);
}

void ProgressBar::Finish() {
  ++done_;
  Draw(done_ == total_ ? "done" : "");
}

void ProgressBar::Draw(const std::string& label) {
  if (!enabled_ || total_ == 0) return;
  const unsigned filled = kBarWidth * done_ / total_;
  std::string bar(filled, '#');
  bar.append(kBarWidth - filled, '.');
  // \r returns to the start of the line and \033[K clears what a longer label left behind.
  std::fprintf(stderr, "\r[%s] %u/%u %s\033[K", bar.c_str(), done_, total_, label.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace orza_tool
