/*
 * Fills an Options record from the command line and prints the help text. ParseOptions walks the
 * arguments once from left to right and stores each value as it goes, so a repeated option keeps
 * its last value and a failed parse leaves the earlier ones applied. The help flags only set a
 * field and parsing goes on, so a later bad argument still makes the call fail. The kinds listed
 * in the help come from Jobs(), so that list follows the job table.
 */
#include "options.h"

#include <cstdio>
#include <string_view>

#include "jobs.h"
#include "number_parsing.h"

namespace orza_tool {

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      options.help = true;
      continue;
    }
    std::string_view name, value;
    // No message is composed here on failure; the caller gets whatever SplitOption put in error.
    if (!SplitOption(argc, argv, i, name, value, error)) return false;

    double number = 0;
    bool ok = true;
    if (name == "--kind") {
      options.kind = value;
      // The kind is stored before it is looked up, so after a failure options.kind holds the
      // rejected name.
      ok = FindJob(options.kind) != nullptr;
    } else if (name == "--keys") {
      // Zero is refused here but accepted for --distinct and --queries, where it selects the
      // default.
      ok = ParseUnsigned(value, options.keys) && options.keys > 0;
    } else if (name == "--distinct") {
      ok = ParseUnsigned(value, options.distinct);
    } else if (name == "--queries") {
      ok = ParseUnsigned(value, options.queries);
    } else if (name == "--space-usage") {
      // A NaN fails both comparisons, so it is rejected even if the number parser accepts it.
      ok = ParseDouble(value, number) && number > 0 && number < 1e6;
      options.space_usage = static_cast<float>(number);
    } else if (name == "--hit-fraction") {
      ok = ParseDouble(value, number) && number >= 0 && number <= 1;
      options.hit_fraction = number;
    } else if (name == "--seed") {
      ok = ParseUnsigned(value, options.seed);
    } else {
      error = "unknown option " + std::string(name);
      return false;
    }
    if (!ok) {
      error = "bad value '" + std::string(value) + "' for " + std::string(name);
      return false;
    }
  }
  return true;
}

void PrintUsage(const char* program) {
  std::printf(
      "usage: %s [options]\n"
      "       %s bench [options]   measures kinds over a sweep of load factors (bench --help)\n"
      "\n"
      "Builds a hash table from generated keys, looks up present and absent keys, checks every\n"
      "answer against a host reference and reports sizes and throughput. Exit status: 0 when\n"
      "every answer is correct, 1 when some are wrong, 2 on a usage error or a failed build.\n"
      "\n"
      "options:\n"
      "  --kind KIND          table kind:",
      program, program);
  for (const Job& job : Jobs()) std::printf(" %s", job.kind);
  std::printf(
      " (default basic)\n"
      "  --keys N             entries given to the build (default 1000000)\n"
      "  --distinct N         distinct keys among them, for kinds that repeat keys\n"
      "                       (default: a quarter of the keys for compacting, a tenth for\n"
      "                       multivalue)\n"
      "  --space-usage F      slots per entry, at least 1.03 (default 1.25)\n"
      "  --queries N          lookups (default: twice the number of keys)\n"
      "  --hit-fraction F     share of lookups for stored keys, 0 to 1 (default 0.5)\n"
      "  --seed N             seed of the generated keys (default 1)\n"
      "  -h, --help           this text\n");
}

}  // namespace orza_tool
