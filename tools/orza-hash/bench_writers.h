// The results of `orza-hash bench` as CSV and as JSON. The figures that are also plotted are
// formatted by the same Metric records here, so the CSV and the plot show the same numbers.
#pragma once

#include <string>
#include <vector>

#include "bench_point.h"

namespace orza_tool {

// A figure of a point, as a CSV column and as a plotted value.
struct Metric {
  const char* column;
  int decimals;
  double (*of)(const BenchPoint& point);
};
extern const Metric kBuildRate;    // keys per second
extern const Metric kLookupRate;   // queries per second
extern const Metric kReadsFound;   // mean slot reads, stored keys
extern const Metric kReadsAbsent;  // mean slot reads, absent keys

// A metric's text; empty for a figure that was not measured (NaN), as in a failed build.
std::string FormatFigure(const Metric& metric, const BenchPoint& point);

// A header line and one line per point, in the order given. Locations past a point's function
// count are left empty.
std::string ResultsCsv(const std::vector<BenchPoint>& points);

// {"backend": ..., "points": [{...}, ...]}; unmeasured figures are null.
std::string ResultsJson(const std::vector<BenchPoint>& points, const std::string& backend);

}  // namespace orza_tool
