// The jobs of orza-hash, one per table kind.
#pragma once

#include <span>
#include <string>

#include "options.h"

namespace orza_tool {

// The values double as process exit codes, since main returns them unchanged.
enum ExitStatus { kAllCorrect = 0, kWrongAnswers = 1, kFailed = 2 };

struct Job {
  const char* kind;
  const char* description;
  ExitStatus (*run)(const Options& options);
};

std::span<const Job> Jobs();
// Null when no kind matches exactly; otherwise points into a static array that callers must not
// free.
const Job* FindJob(const std::string& kind);

ExitStatus RunBasicJob(const Options& options);
ExitStatus RunCompactingJob(const Options& options);
ExitStatus RunMultivalueJob(const Options& options);

}  // namespace orza_tool
