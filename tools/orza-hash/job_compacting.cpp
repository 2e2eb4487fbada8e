// The compacting table: a batch with repeated keys (by default each key four times on average);
// every copy must get its key's dense index, the indices must be exactly 0..U-1, one per
// distinct key, the table's list of distinct keys must hold the key of index i at position i,
// and queries for absent keys must miss. Built and queried through the exported functions.
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "api_table.h"
#include "device_array.h"
#include "jobs.h"
#include "orza_hash.h"
#include "report.h"
#include "workload.h"

namespace orza_tool {

namespace {

// Counts the answers that break dense numbering: copies of one key with different indices,
// indices outside 0..U-1, and indices given to two keys. Fills `index_of` for the queries.
unsigned long long CheckBatch(const std::vector<unsigned>& batch,
                              const std::vector<unsigned>& indices, unsigned distinct,
                              std::unordered_map<unsigned, unsigned>& index_of) {
  unsigned long long wrong = 0;
  index_of.reserve(distinct);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto [known, inserted] = index_of.emplace(batch[i], indices[i]);
    wrong += !inserted && known->second != indices[i];
  }
  std::vector<bool> taken(distinct, false);
  for (const auto& [key, index] : index_of) {
    if (index >= distinct || taken[index]) {
      ++wrong;
      continue;
    }
    taken[index] = true;
  }
  return wrong;
}

}  // namespace

ExitStatus RunCompactingJob(const Options& options) {
  const unsigned n = options.keys;
  const unsigned distinct = options.distinct != 0 ? options.distinct : (n + 3) / 4;
  if (distinct > n) {
    std::fprintf(stderr, "orza-hash: --distinct %u is more than --keys %u\n", distinct, n);
    return kFailed;
  }
  const unsigned query_count =
      options.queries != 0 ? options.queries : (n > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * n);
  const KeySets keys = MakeKeySets(distinct, distinct, options.seed);
  const std::vector<unsigned> batch = MakeRepeatedBatch(keys, n, options.seed);
  const std::vector<unsigned> queries =
      MakeQueries(keys, query_count, options.hit_fraction, options.seed);

  DeviceArray<unsigned> device_batch(batch), device_indices(batch.size());
  DeviceArray<unsigned> device_queries(queries), device_results(queries.size());

  const std::size_t bytes_before = DeviceBytesInUse();
  // Sized for the batch: a caller does not know in advance how many of its keys are distinct.
  ApiTable table(ORZA_TABLE_COMPACTING, n, options.space_usage);
  if (!table.created()) return kFailed;
  const Stopwatch build_clock;
  // The table ignores values; the keys stand in for them, device memory of the same length.
  if (!table.Insert(device_batch.get(), device_batch.get(), n)) return kFailed;
  const double build_seconds = build_clock.Seconds();
  const std::size_t bytes_after = DeviceBytesInUse();

  table.Retrieve(device_batch.get(), device_indices.get(), n);
  const Stopwatch lookup_clock;
  table.Retrieve(device_queries.get(), device_results.get(), query_count);
  const double lookup_seconds = lookup_clock.Seconds();
  const std::vector<unsigned> indices = device_indices.Read();
  const std::vector<unsigned> results = device_results.Read();
  const std::vector<unsigned> distinct_keys = table.Keys();

  std::unordered_map<unsigned, unsigned> index_of;
  unsigned long long wrong = CheckBatch(batch, indices, distinct, index_of);
  wrong += distinct_keys.size() != distinct;
  for (std::size_t i = 0; i < distinct_keys.size(); ++i) {
    const auto found = index_of.find(distinct_keys[i]);
    wrong += found == index_of.end() || found->second != i;
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto found = index_of.find(queries[i]);
    wrong += results[i] != (found == index_of.end() ? ORZA_HASH_KEY_NOT_FOUND : found->second);
  }

  Report report;
  report.Add("backend", BackendDescription());
  report.Add("keys", FormatCount(n) + " (" + FormatCount(distinct) + " distinct)");
  report.Add("distinct found", FormatCount(distinct_keys.size()));
  AddTableSize(report, n, options.space_usage);
  report.Add("build", FormatRate(n, build_seconds));
  report.Add("lookup", FormatLookup(query_count, lookup_seconds, options.hit_fraction));
  report.Add("device bytes/key", FormatBytesPer(bytes_before, bytes_after, n));
  report.Add("result", wrong == 0 ? "all answers correct" : FormatCount(wrong) + " wrong answers");
  report.Print("orza-hash: compacting table");
  return wrong == 0 ? kAllCorrect : kWrongAnswers;
}

}  // namespace orza_tool
