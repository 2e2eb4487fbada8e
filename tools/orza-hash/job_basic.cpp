// The basic table: n distinct keys with random values; queries for stored and absent keys.
#include <cstdio>
#include <unordered_map>

#include "device_array.h"
#include "hash_table/hash_table.h"
#include "jobs.h"
#include "orza_hash.h"
#include "report.h"
#include "workload.h"

namespace orza_tool {

ExitStatus RunBasicJob(const Options& options) {
  const unsigned n = options.keys;
  const unsigned query_count =
      options.queries != 0 ? options.queries : (n > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * n);
  const KeySets keys = MakeKeySets(n, n, options.seed);
  const std::vector<unsigned> values = MakeValues(n, options.seed);
  const std::vector<unsigned> queries =
      MakeQueries(keys, query_count, options.hit_fraction, options.seed);

  DeviceArray<unsigned> device_keys(keys.stored), device_values(values);
  DeviceArray<unsigned> device_queries(queries), device_results(queries.size());

  const std::size_t bytes_before = DeviceBytesInUse();
  Kesto::CuckooHashing::HashTable table;
  if (!table.Initialize(n, options.space_usage, 4)) return kFailed;
  const Stopwatch build_clock;
  const bool built = table.Build(n, device_keys.get(), device_values.get());
  CheckCuda(cudaDeviceSynchronize(), "build");
  const double build_seconds = build_clock.Seconds();
  if (!built) {
    std::fprintf(stderr, "orza-hash: the build did not succeed within its attempts\n");
    return kFailed;
  }
  const std::size_t table_bytes = DeviceBytesInUse() - bytes_before;

  const Stopwatch lookup_clock;
  table.Retrieve(query_count, device_queries.get(), device_results.get());
  CheckCuda(cudaDeviceSynchronize(), "lookup");
  const double lookup_seconds = lookup_clock.Seconds();
  const std::vector<unsigned> results = device_results.Download();

  std::unordered_map<unsigned, unsigned> reference;
  reference.reserve(n);
  for (unsigned i = 0; i < n; ++i) reference.emplace(keys.stored[i], values[i]);
  unsigned long long wrong = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto found = reference.find(queries[i]);
    wrong += results[i] != (found == reference.end() ? ORZA_HASH_KEY_NOT_FOUND : found->second);
  }

  Report report;
  report.Add("backend", BackendDescription());
  report.Add("keys", FormatCount(n));
  AddTableShape(report, table.slot_count, options.space_usage, table.build_attempts,
                table.stash_size);
  report.Add("build", FormatRate(n, build_seconds));
  report.Add("lookup", FormatLookup(query_count, lookup_seconds, options.hit_fraction));
  report.Add("device bytes/key", FormatFixed(static_cast<double>(table_bytes) / n, 2));
  report.Add("result", wrong == 0 ? "all answers correct" : FormatCount(wrong) + " wrong answers");
  report.Print("orza-hash: basic table");
  return wrong == 0 ? kAllCorrect : kWrongAnswers;
}

}  // namespace orza_tool
