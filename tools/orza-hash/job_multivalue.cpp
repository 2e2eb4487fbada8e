// The multivalue table: n pairs over fewer distinct keys (every key at least once, the rest
// drawn at random, so keys carry different numbers of values); queries for stored and absent
// keys. Each stored key's run must hold exactly its values, the runs must tile the value array,
// and absent keys must answer (0, 0). Built and queried through the exported functions.
#include <algorithm>
#include <cstdio>
#include <random>
#include <unordered_map>

#include "api_table.h"
#include "device_array.h"
#include "jobs.h"
#include "report.h"
#include "workload.h"

namespace orza_tool {

namespace {

using ValuesOfKey = std::unordered_map<unsigned, std::vector<unsigned>>;

// Answers that disagree with the reference, each stored key's values sorted in `reference`.
unsigned long long WrongAnswers(const ValuesOfKey& reference, const std::vector<unsigned>& grouped,
                                const std::vector<unsigned>& queries,
                                const std::vector<uint2>& results) {
  unsigned long long wrong = 0;
  std::vector<unsigned> run;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const uint2 record = results[i];
    const auto found = reference.find(queries[i]);
    if (found == reference.end()) {
      wrong += record.x != 0 || record.y != 0;
      continue;
    }
    if (record.y != found->second.size() || record.x > grouped.size() ||
        record.y > grouped.size() - record.x) {
      ++wrong;
      continue;
    }
    run.assign(grouped.begin() + record.x, grouped.begin() + record.x + record.y);
    std::sort(run.begin(), run.end());
    wrong += run != found->second;
  }
  return wrong;
}

// True when the runs of all keys, in order of position, cover 0 .. value_count without a gap.
bool RunsTile(std::vector<uint2> runs, std::size_t value_count) {
  std::sort(runs.begin(), runs.end(), [](uint2 a, uint2 b) { return a.x < b.x; });
  std::size_t next = 0;
  for (const uint2& run : runs) {
    if (run.x != next || run.y == 0) return false;
    next += run.y;
  }
  return next == value_count;
}

}  // namespace

ExitStatus RunMultivalueJob(const Options& options) {
  const unsigned n = options.keys;
  const unsigned distinct = options.distinct != 0 ? options.distinct : std::max(1u, n / 10);
  if (distinct > n) {
    std::fprintf(stderr, "orza-hash: --distinct (%u) must not exceed --keys (%u)\n", distinct, n);
    return kFailed;
  }
  const unsigned query_count =
      options.queries != 0 ? options.queries : (n > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * n);
  const KeySets key_sets = MakeKeySets(distinct, distinct, options.seed);
  std::vector<unsigned> keys(key_sets.stored);
  std::mt19937 random(options.seed);
  while (keys.size() < n) keys.push_back(key_sets.stored[random() % distinct]);
  std::shuffle(keys.begin(), keys.end(), random);
  const std::vector<unsigned> values = MakeValues(n, options.seed);
  const std::vector<unsigned> queries =
      MakeQueries(key_sets, query_count, options.hit_fraction, options.seed);

  DeviceArray<unsigned> device_keys(keys), device_values(values);
  DeviceArray<unsigned> device_queries(queries), device_distinct(key_sets.stored);
  DeviceArray<uint2> device_results(queries.size()), device_runs(distinct);

  const std::size_t bytes_before = DeviceBytesInUse();
  ApiTable table(ORZA_TABLE_MULTIVALUE, n, options.space_usage);
  if (!table.created()) return kFailed;
  const Stopwatch build_clock;
  if (!table.Insert(device_keys.get(), device_values.get(), n)) return kFailed;
  const double build_seconds = build_clock.Seconds();
  const std::size_t bytes_after = DeviceBytesInUse();

  const Stopwatch lookup_clock;
  table.Retrieve(device_queries.get(), device_results.get(), query_count);
  const double lookup_seconds = lookup_clock.Seconds();

  const std::vector<unsigned> grouped = table.Values();
  ValuesOfKey reference;
  reference.reserve(distinct);
  for (unsigned i = 0; i < n; ++i) reference[keys[i]].push_back(values[i]);
  for (auto& [key, key_values] : reference) std::sort(key_values.begin(), key_values.end());
  unsigned long long wrong = WrongAnswers(reference, grouped, queries, device_results.Read());

  // The table's own list of its keys: each stored key once, ascending.
  std::vector<unsigned> expected_keys(key_sets.stored);
  std::sort(expected_keys.begin(), expected_keys.end());
  const std::vector<unsigned> table_keys = table.Keys();
  wrong += table_keys != expected_keys;

  // Every key once more, so that the runs of all of them can be laid side by side.
  table.Retrieve(device_distinct.get(), device_runs.get(), distinct);
  const std::vector<uint2> runs = device_runs.Read();
  wrong += WrongAnswers(reference, grouped, key_sets.stored, runs);
  const bool tiled = grouped.size() == n && RunsTile(runs, grouped.size());

  Report report;
  report.Add("backend", BackendDescription());
  report.Add("pairs", FormatCount(n));
  report.Add("distinct keys", FormatCount(table_keys.size()));
  // The table sizes its cuckoo table for its distinct keys.
  AddTableSize(report, static_cast<unsigned>(table_keys.size()), options.space_usage);
  report.Add("build", FormatRate(n, build_seconds) + " (pairs)");
  report.Add("lookup", FormatLookup(query_count, lookup_seconds, options.hit_fraction));
  report.Add("device bytes/pair", FormatBytesPer(bytes_before, bytes_after, n));
  const bool correct = wrong == 0 && tiled;
  report.Add("result", correct ? "all answers correct, runs tile the values"
                               : FormatCount(wrong) + " wrong answers" +
                                     (tiled ? "" : ", runs do not tile the values"));
  report.Print("orza-hash: multivalue table");
  return correct ? kAllCorrect : kWrongAnswers;
}

}  // namespace orza_tool
