// The measurements of `orza-hash bench`: one table per kind, function count, key count and
// space usage, built, queried, checked and analysed.
#pragma once

#include <vector>

#include "bench_options.h"
#include "bench_point.h"

namespace orza_tool {

// Absent keys replayed per point for the reads of an unsuccessful lookup.
constexpr unsigned kAbsentReplayLimit = 1u << 20;

std::vector<BenchPoint> RunSweep(const BenchOptions& options);

}  // namespace orza_tool
