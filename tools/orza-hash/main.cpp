/*
 * Hands control either to the bench command or to the one job named by the options, and returns
 * its status as the exit code.
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "bench_command.h"
#include "jobs.h"
#include "options.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "bench") {
    // Drops the program name and the word bench.
    return orza_tool::RunBenchCommand(argv[0], argc - 2, argv + 2);
  }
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
