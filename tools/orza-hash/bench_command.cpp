/*
 * Carries a benchmark from its arguments to an exit status: it parses the options, runs the sweep,
 * writes the results, draws the plot if one was asked for, and then adds up the faults. Output
 * comes before the verdict, so a sweep with wrong answers still leaves its figures behind.
 */
#include "bench_command.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_plot.h"
#include "bench_sweep.h"
#include "bench_writers.h"
#include "jobs.h"
#include "workload.h"

namespace orza_tool {

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  // Closing flushes the buffer, so a failure at that point, such as a full disk, still shows in
  // the stream state tested next.
  file.close();
  if (file) return true;
  std::fprintf(stderr, "orza-hash: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int RunBenchCommand(const char* program, int argc, const char* const* argv) {
  BenchOptions options;
  std::string error;
  if (!ParseBenchOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "orza-hash bench: %s (see %s bench --help)\n", error.c_str(), program);
    return kFailed;
  }
  if (options.help) {
    PrintBenchUsage(program);
    return kAllCorrect;
  }

  const std::string backend = BackendDescription();
  const std::vector<BenchPoint> points = RunSweep(options);

  const std::string results =
      options.format == OutputFormat::kJson ? ResultsJson(points, backend) : ResultsCsv(points);
  if (options.output.empty()) {
    std::fwrite(results.data(), 1, results.size(), stdout);
    std::fflush(stdout);
  } else if (!WriteFile(options.output, results)) {
    return kFailed;
  }
  if (!options.plot.empty() &&
      !WriteFile(options.plot, RenderSvg(PlotPanels(points), "orza-hash bench on " + backend))) {
    return kFailed;
  }

  unsigned long long faults = 0;
  unsigned failed_builds = 0;
  for (const BenchPoint& point : points) {
    faults += point.faults;
    failed_builds += !point.built;
  }
  // Failed builds are only reported. With two failed builds and no faults the status is still
  // kAllCorrect.
  if (failed_builds != 0) {
    std::fprintf(stderr, "orza-hash bench: %u of %zu builds failed within their attempts\n",
                 failed_builds, points.size());
  }
  if (faults != 0) {
    std::fprintf(stderr, "orza-hash bench: %llu wrong answers or unreachable keys\n", faults);
    return kWrongAnswers;
  }
  return kAllCorrect;
}

}  // namespace orza_tool
