// Command-line options of orza-hash.
#pragma once

#include <cstdint>
#include <string>

namespace orza_tool {

struct Options {
  std::string kind = "basic";
  unsigned keys = 1000000;  // entries given to the build
  unsigned distinct = 0;    // distinct keys among them; 0: the kind's default
  float space_usage = 1.25f;
  unsigned queries = 0;       // 0: twice the number of keys
  double hit_fraction = 0.5;  // share of queries that ask for a stored key
  std::uint32_t seed = 1;
  bool help = false;
};

// Fills `options` from the arguments; false with `error` set on a bad argument.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

void PrintUsage(const char* program);

}  // namespace orza_tool
