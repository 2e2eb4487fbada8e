// Options of `orza-hash bench`, and the load factors each function count can reach.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orza_tool {

enum class OutputFormat { kCsv, kJson };

struct BenchOptions {
  std::vector<std::string> kinds;  // empty: every kind the tool offers
  std::vector<unsigned> functions = {4};
  std::vector<unsigned> key_counts = {1000000};
  std::vector<double> loads = {0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 0.93, 0.95, 0.97};
  unsigned queries = 0;       // per point; 0: as many as keys
  double hit_fraction = 0.5;  // share of the timed lookups that ask for a stored key
  std::uint32_t seed = 1;
  OutputFormat format = OutputFormat::kCsv;
  std::string output;  // empty: standard output
  std::string plot;    // empty: no plot
  bool help = false;
};

// Fills `options` from the arguments that follow "bench"; false with `error` set on a bad one.
bool ParseBenchOptions(int argc, const char* const* argv, BenchOptions& options,
                       std::string& error);

void PrintBenchUsage(const char* program);

// The space usage of each point for `functions` hash functions, from the requested load factors
// in increasing order: a load above what the count's minimum space usage allows is replaced by
// that minimum. If no requested load fits, the loads are scaled down so the largest meets it.
std::vector<float> SpaceUsagesFor(unsigned functions, const std::vector<double>& loads);

}  // namespace orza_tool
