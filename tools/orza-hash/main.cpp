#include <cstdio>
#include <string>

#include "jobs.h"
#include "options.h"

int main(int argc, char** argv) {
  orza_tool::Options options;
  std::string error;
  if (!orza_tool::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "orza-hash: %s (see --help)\n", error.c_str());
    return orza_tool::kFailed;
  }
  if (options.help) {
    orza_tool::PrintUsage(argv[0]);
    return orza_tool::kAllCorrect;
  }
  return orza_tool::FindJob(options.kind)->run(options);
}
