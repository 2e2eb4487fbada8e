/*
 * Turns the words after "bench" into a BenchOptions and works out the space usages at which each
 * function count is measured. Parsing walks the arguments once, range-checks each value as it is
 * read and stops at the first bad one, by which time earlier options are already stored. A given
 * list replaces its default and loses its repeats. The numeric lists are sorted at the end, which
 * SpaceUsagesFor relies on when it takes the last load as the largest.
 */
#include "bench_options.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "bench_kinds.h"
#include "hash_table/hash_table.h"
#include "number_parsing.h"

namespace orza_tool {

namespace {

// Twice this, the cap on --queries, is 200000000 and still fits an unsigned.
constexpr unsigned kMaxKeys = 100000000;
constexpr double kMinLoad = 0.05;  // a space usage of 20; lower loads only waste memory

// The pieces are views into `text`, so they live no longer than it does. Empty pieces are kept:
// "a,,b" gives three items and an empty text gives one, so the item parser gets to judge them and
// the result is never an empty list.
std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // After the last comma, npos - start is a length far past the end, which substr cuts down to
    // the rest of the text.
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

// Parses every item of a comma-separated list with `parse`; false on the first bad one.
template <class T, class Parse>
bool ParseList(std::string_view text, std::vector<T>& values, Parse parse) {
  // Drops the default list. After a failure `values` holds just the items before the bad one.
  values.clear();
  for (const std::string_view item : SplitList(text)) {
    T value{};
    if (!parse(item, value)) return false;
    // A repeated item would measure the same point twice. The first occurrence keeps its place.
    if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
  }
  return true;
}

// The name is stored before it is looked up, which does no harm: ParseList keeps the item only
// when the lookup succeeds.
bool ParseKinds(std::string_view text, std::vector<std::string>& kinds) {
  return ParseList(text, kinds, [](std::string_view item, std::string& kind) {
    kind = item;
    return FindBenchKind(item) != nullptr;
  });
}

}  // namespace

bool ParseBenchOptions(int argc, const char* const* argv, BenchOptions& options,
                       std::string& error) {
  for (int i = 0; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      // Parsing goes on after a help request, so a bad option later on the line still makes the
      // call fail.
      options.help = true;
      continue;
    }
    std::string_view name, value;
    if (!SplitOption(argc, argv, i, name, value, error)) return false;

    double number = 0;
    bool ok = true;
    if (name == "--kinds") {
      ok = ParseKinds(value, options.kinds);
    } else if (name == "--functions") {
      // SpaceUsagesFor indexes MIN_SPACE_USAGE with this count, so a wider range here needs
      // entries there too.
      ok = ParseList(value, options.functions, [](std::string_view item, unsigned& count) {
        return ParseUnsigned(item, count) && count >= 2 && count <= 5;
      });
    } else if (name == "--keys") {
      ok = ParseList(value, options.key_counts, [](std::string_view item, unsigned& count) {
        return ParseUnsigned(item, count) && count >= 1 && count <= kMaxKeys;
      });
    } else if (name == "--loads") {
      // The lower bound also keeps 1 / load finite, at most 20. A NaN fails both comparisons and
      // is refused.
      ok = ParseList(value, options.loads, [](std::string_view item, double& load) {
        return ParseDouble(item, load) && load >= kMinLoad && load <= 1.0;
      });
    } else if (name == "--queries") {
      // An explicit 0 is accepted and means the same as the default, as many queries as keys.
      ok = ParseUnsigned(value, options.queries) && options.queries <= 2 * kMaxKeys;
    } else if (name == "--hit-fraction") {
      ok = ParseDouble(value, number) && number >= 0 && number <= 1;
      options.hit_fraction = number;
    } else if (name == "--seed") {
      ok = ParseUnsigned(value, options.seed);
    } else if (name == "--format") {
      // Any word other than "json" selects CSV here, but one that is not "csv" either has already
      // cleared `ok`.
      ok = value == "csv" || value == "json";
      options.format = value == "json" ? OutputFormat::kJson : OutputFormat::kCsv;
    } else if (name == "--output") {
      ok = !value.empty();
      options.output = value;
    } else if (name == "--plot") {
      ok = !value.empty();
      options.plot = value;
    } else {
      error = "unknown option " + std::string(name);
      return false;
    }
    if (!ok) {
      error = "bad value '" + std::string(value) + "' for " + std::string(name);
      return false;
    }
  }
  // The kinds are left in the order given; the numbers must rise for SpaceUsagesFor and make the
  // sweep run from small to large.
  std::sort(options.functions.begin(), options.functions.end());
  std::sort(options.key_counts.begin(), options.key_counts.end());
  std::sort(options.loads.begin(), options.loads.end());
  return true;
}

// With 4 functions (minimum 1.03), loads 0.9, 0.98 and 0.99 give usages 1.11 and 1.03, the last
// two having merged. With 2 functions (minimum 2.01) neither 0.6 nor 0.8 fits, so both are scaled
// by about 0.622 and give 2.68 and 2.01.
std::vector<float> SpaceUsagesFor(unsigned functions, const std::vector<double>& loads) {
  const float minimum = Kesto::CuckooHashing::MIN_SPACE_USAGE[functions];
  double scale = 1.0;
  // Compared as float, the type of the minimum and of the usages made below, so both places round
  // a load alike.
  const bool any_fits = std::any_of(loads.begin(), loads.end(), [&](double load) {
    return static_cast<float>(1.0 / load) >= minimum;
  });
  // Maps the largest load exactly onto the highest reachable one and keeps the ratios between the
  // loads.
  if (!any_fits && !loads.empty()) scale = (1.0 / minimum) / loads.back();

  std::vector<float> usages;
  for (const double load : loads) {
    // The maximum also catches a scaled load that rounding leaves just under the minimum.
    const float usage = std::max(static_cast<float>(1.0 / (load * scale)), minimum);
    // Usages fall as loads rise, so equal ones are neighbours and a look at the last one is
    // enough.
    if (usages.empty() || usages.back() != usage) usages.push_back(usage);
  }
  return usages;
}

// The limits and defaults are plain text here and must be changed together with the checks above
// and the initialisers in BenchOptions. Both long literals are printf formats, so a percent sign
// added to them has to be doubled.
void PrintBenchUsage(const char* program) {
  std::printf(
      "usage: %s bench [options]\n"
      "\n"
      "Builds tables over a sweep of key counts and load factors and, for every point, measures\n"
      "build and lookup throughput and the table's algorithmic figures: where the stored keys\n"
      "sit on their probe paths (location 0, 1, ..., or the stash), the mean slot reads of a\n"
      "lookup for a stored and for an absent key (replayed on the host, read by read), stash\n"
      "use, build attempts, and the exchanges per key of the insertion chain replayed on the\n"
      "host one key at a time. Every key is given once, so the load factor is keys per slot\n"
      "for every kind. Timed lookups are checked against the keys they ask for.\n"
      "\n"
      "options:\n"
      "  --kinds LIST         table kinds, comma-separated, from:",
      program);
  // Read from the table of kinds, so a new kind shows up in the help by itself.
  for (const BenchKind& kind : BenchKinds()) std::printf(" %s", kind.name);
  std::printf(
      "\n"
      "                       (default: all of them)\n"
      "  --functions LIST     hash functions per table, each 2 to 5 (default 4)\n"
      "  --keys LIST          keys per table, each 1 to 100000000 (default 1000000)\n"
      "  --loads LIST         load factors (keys per slot), each 0.05 to 1\n"
      "                       (default 0.5,0.6,0.7,0.75,0.8,0.85,0.9,0.93,0.95,0.97)\n"
      "                       A function count never goes below its minimum space usage\n"
      "                       (2: 2.01, 3: 1.1, 4: 1.03, 5: 1.02 slots per key): loads above\n"
      "                       its reach are measured at that minimum instead, and when no\n"
      "                       load is within reach the list is scaled down to end there.\n"
      "  --queries N          timed lookups per point (default: as many as keys)\n"
      "  --hit-fraction F     share of timed lookups for stored keys, 0 to 1 (default 0.5)\n"
      "  --seed N             seed of the generated keys (default 1)\n"
      "  --format csv|json    format of the results (default csv)\n"
      "  --output FILE        write the results to FILE (default: standard output)\n"
      "  --plot FILE          also draw the results as an SVG image: build and lookup\n"
      "                       throughput and slot reads per lookup against the load factor\n"
      "  -h, --help           this text\n"
      "\n"
      "\n"
      "Columns (CSV) and fields (JSON), one row per point: kind, functions, keys, space_usage,\n"
      "slots (main table), load_factor, built, build_attempts, stash_size, build_keys_per_s,\n"
      "lookup_queries_per_s, keys_at_location_0..4 and keys_in_stash (where the lookup of\n"
      "each stored key finds it), reads_found and reads_absent (mean slot reads per lookup),\n"
      "replayed_exchanges_per_key, and faults (wrong answers plus stored keys that their own\n"
      "lookup cannot reach). Figures of a failed build are empty (null in JSON).\n"
      "\n"
      "A progress bar goes to standard error when it is a terminal. Messages the tables print\n"
      "while they are measured are left out; their stash sizes and attempts are in the results.\n"
      "Exit status: 0 when every answer is right, 1 on faults, 2 on a usage error or a file\n"
      "that cannot be written.\n");
}

}  // namespace orza_tool
