// The basic table: n distinct keys with random values; queries for stored and absent keys.
// Built and queried through the exported functions, as a calling program does.
#include <cstdio>
#include <unordered_map>

#include "api_table.h"
#include "device_array.h"
#include "jobs.h"
#include "orza_hash.h"
#include "report.h"
#include "workload.h"

namespace orza_tool {

ExitStatus RunBasicJob(const Options& options) {
  const unsigned n = options.keys;
  // Twice the keys by default, capped where doubling would overflow: 0x7FFFFFFF keys give
  // 0xFFFFFFFE queries, while 0x80000000 would wrap to 0 and so gets 0xFFFFFFFF.
  const unsigned query_count =
      options.queries != 0 ? options.queries : (n > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * n);
  const KeySets keys = MakeKeySets(n, n, options.seed);
  const std::vector<unsigned> values = MakeValues(n, options.seed);
  const std::vector<unsigned> queries =
      MakeQueries(keys, query_count, options.hit_fraction, options.seed);

  // Allocated before the first memory reading, so that the tool's own arrays do not count towards
  // the table's bytes per key.
  DeviceArray<unsigned> device_keys(keys.stored), device_values(values);
  DeviceArray<unsigned> device_queries(queries), device_results(queries.size());

  const std::size_t bytes_before = DeviceBytesInUse();
  ApiTable table(ORZA_TABLE_BASIC, n, options.space_usage);
  if (!table.created()) return kFailed;
  // Started after the table is created, so the build rate covers the insertion alone, while the
  // memory difference covers creation as well.
  const Stopwatch build_clock;
  if (!table.Insert(device_keys.get(), device_values.get(), n)) return kFailed;
  const double build_seconds = build_clock.Seconds();
  const std::size_t bytes_after = DeviceBytesInUse();

  const Stopwatch lookup_clock;
  table.Retrieve(device_queries.get(), device_results.get(), query_count);
  const double lookup_seconds = lookup_clock.Seconds();
  // Copied back after the clock has been read, which keeps the transfer out of the lookup rate.
  const std::vector<unsigned> results = device_results.Read();

  std::unordered_map<unsigned, unsigned> reference;
  reference.reserve(n);
  // The same pairs in a host map give the expected answers independently of the table.
  for (unsigned i = 0; i < n; ++i) reference.emplace(keys.stored[i], values[i]);
  unsigned long long wrong = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto found = reference.find(queries[i]);
    // The comparison adds 1 for a mismatch. A stored key must return its value and an absent key
    // ORZA_HASH_KEY_NOT_FOUND, so false hits count as wrong too.
    wrong += results[i] != (found == reference.end() ? ORZA_HASH_KEY_NOT_FOUND : found->second);
  }

  Report report;
  report.Add("backend", BackendDescription());
  report.Add("keys", FormatCount(n));
  AddTableSize(report, n, options.space_usage);
  report.Add("build", FormatRate(n, build_seconds));
  report.Add("lookup", FormatLookup(query_count, lookup_seconds, options.hit_fraction));
  report.Add("device bytes/key", FormatBytesPer(bytes_before, bytes_after, n));
  report.Add("result", wrong == 0 ? "all answers correct" : FormatCount(wrong) + " wrong answers");
  report.Print("orza-hash: basic table");
  return wrong == 0 ? kAllCorrect : kWrongAnswers;
}

}  // namespace orza_tool
