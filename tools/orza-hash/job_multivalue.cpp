// The multivalue table: n pairs over fewer distinct keys (every key at least once, the rest
// drawn at random, so keys carry different numbers of values); queries for stored and absent
// keys. Each stored key's run must hold exactly its values, the runs must tile the value array,
// and absent keys must answer (0, 0).
#include <algorithm>
#include <cstdio>
#include <random>
#include <unordered_map>

#include "device_array.h"
#include "hash_multivalue/multivalue_hash_table.h"
#include "jobs.h"
#include "orza32.h"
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

// Destroys the primitives library instance when the job ends, after the table that uses it.
struct LibraryInstance {
  ORZALibraryHandle handle = 0;
  ~LibraryInstance() {
    if (handle != 0) orzaDestroy(handle);
  }
};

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

  LibraryInstance library;
  if (orzaCreate(&library.handle) != ORZA_OK) {
    std::fprintf(stderr, "orza-hash: no primitives library instance\n");
    return kFailed;
  }
  const std::size_t bytes_before = DeviceBytesInUse();
  unsigned long long wrong = 0;
  bool tiled = false;
  Report report;
  {
    Kesto::CuckooHashing::MultivalueHashTable table;
    table.library_handle = library.handle;
    if (!table.Initialize(n, options.space_usage, 4)) return kFailed;
    const Stopwatch build_clock;
    const bool built = table.Build(n, device_keys.get(), device_values.get());
    CheckCuda(cudaDeviceSynchronize(), "build");
    const double build_seconds = build_clock.Seconds();
    if (!built) {
      std::fprintf(stderr, "orza-hash: the build did not succeed\n");
      return kFailed;
    }
    const std::size_t table_bytes = DeviceBytesInUse() - bytes_before;

    const Stopwatch lookup_clock;
    table.RetrieveMulti(query_count, device_queries.get(), device_results.get());
    CheckCuda(cudaDeviceSynchronize(), "lookup");
    const double lookup_seconds = lookup_clock.Seconds();

    std::vector<unsigned> grouped(table.value_count);
    CheckCuda(cudaMemcpy(grouped.data(), table.grouped_values, sizeof(unsigned) * grouped.size(),
                         cudaMemcpyDeviceToHost),
              "copy from the device");
    ValuesOfKey reference;
    reference.reserve(distinct);
    for (unsigned i = 0; i < n; ++i) reference[keys[i]].push_back(values[i]);
    for (auto& [key, key_values] : reference) std::sort(key_values.begin(), key_values.end());
    wrong = WrongAnswers(reference, grouped, queries, device_results.Download());

    // Every key once more, so that the runs of all of them can be laid side by side.
    table.RetrieveMulti(distinct, device_distinct.get(), device_runs.get());
    const std::vector<uint2> runs = device_runs.Download();
    wrong += WrongAnswers(reference, grouped, key_sets.stored, runs);
    tiled = grouped.size() == n && RunsTile(runs, grouped.size());

    report.Add("backend", BackendDescription());
    report.Add("pairs", FormatCount(n));
    report.Add("distinct keys", FormatCount(table.distinct_key_count));
    AddTableShape(report, table.slot_count, options.space_usage, table.build_attempts,
                  table.stash_size);
    report.Add("build", FormatRate(n, build_seconds) + " (pairs)");
    report.Add("lookup", FormatLookup(query_count, lookup_seconds, options.hit_fraction));
    report.Add("device bytes/pair", FormatFixed(static_cast<double>(table_bytes) / n, 2));
  }
  const bool correct = wrong == 0 && tiled;
  report.Add("result", correct ? "all answers correct, runs tile the values"
                               : FormatCount(wrong) + " wrong answers" +
                                     (tiled ? "" : ", runs do not tile the values"));
  report.Print("orza-hash: multivalue table");
  return correct ? kAllCorrect : kWrongAnswers;
}

}  // namespace orza_tool
