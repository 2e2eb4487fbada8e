/*
 * Runs the measurements of the bench. For each key count it makes one workload and puts it on the
 * device once, then builds, times and checks a table for every chosen kind, function count and
 * space usage, each giving one BenchPoint. The clocks cover just the build and the lookups;
 * answers and table contents are examined afterwards on the host. A failed build still yields a
 * point, with its figures left at NaN, so the sweep goes on.
 */
#include "bench_sweep.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>

#include "bench_kinds.h"
#include "device_array.h"
#include "hash_table/launch_geometry.h"
#include "insertion_replay.h"
#include "jobs.h"
#include "orza32.h"
#include "progress_bar.h"
#include "report.h"
#include "table_analysis.h"
#include "workload.h"

namespace orza_tool {

namespace {

// Best of this many timed lookups: one run on a busy host is easily disturbed.
constexpr int kLookupRuns = 3;

// The tables print progress lines on standard output, which would break CSV or JSON written
// there; while a point is measured they go to /dev/null (their figures are in the results).
class QuietStandardOutput {
 public:
  // Swaps the file descriptor under `stdout`. The flush comes first because text still in the
  // buffer would otherwise end up in /dev/null.
  QuietStandardOutput() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    // Redirects only if the old descriptor was saved, since there would be no way back without it.
    if (saved_ >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
    if (null >= 0) close(null);
  }
  // Flushes while the descriptor still leads to /dev/null, so that lines the tables left in the
  // buffer vanish instead of appearing after the restore.
  ~QuietStandardOutput() {
    std::fflush(stdout);
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_;
};

// The keys, values and timed queries of one key count, shared by every table built from it.
struct Workload {
  KeySets keys;
  std::vector<unsigned> values;
  std::vector<unsigned> queries;
  std::vector<unsigned> query_key_index;  // per query: index into keys.stored, or kAbsent
};

Workload MakeWorkload(unsigned key_count, const BenchOptions& options) {
  Workload work;
  // The options guarantee at least one key, so the modulo by `key_count` below does not divide by
  // zero.
  const unsigned absent = std::min(key_count, kAbsentReplayLimit);
  work.keys = MakeKeySets(key_count, absent, options.seed);
  work.values = MakeValues(key_count, options.seed);
  const unsigned query_count = options.queries != 0 ? options.queries : key_count;
  const auto hits = static_cast<unsigned>(query_count * options.hit_fraction + 0.5);
  std::vector<unsigned> order(query_count);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), std::mt19937(options.seed));
  work.queries.resize(query_count);
  work.query_key_index.resize(query_count);
  for (unsigned i = 0; i < query_count; ++i) {
    const unsigned slot = order[i];
    if (i < hits) {
      // Stored keys are asked for in turn, starting over when hits outnumber them: 5 keys and 8
      // hits use indices 0 to 4, then 0 to 2. Absent keys are cycled the same way.
      work.query_key_index[slot] = i % key_count;
      work.queries[slot] = work.keys.stored[i % key_count];
    } else {
      work.query_key_index[slot] = ExpectedAnswers::kAbsent;
      work.queries[slot] = work.keys.absent[i % absent];
    }
  }
  return work;
}

// The primitives library instance that the tables of the sweep use, destroyed after them.
struct LibraryInstance {
  ORZALibraryHandle handle = 0;
  LibraryInstance() {
    // No table can work without the handle, so a failure ends the process here.
    if (orzaCreate(&handle) != ORZA_OK) {
      std::fprintf(stderr, "orza-hash: no primitives library instance\n");
      std::exit(kFailed);
    }
  }
  ~LibraryInstance() { orzaDestroy(handle); }
  LibraryInstance(const LibraryInstance&) = delete;
  LibraryInstance& operator=(const LibraryInstance&) = delete;
};

// The device arrays must hold the same data as `work`, because the answers are judged against the
// host copy.
BenchPoint Measure(const BenchKind& kind, ORZALibraryHandle library, unsigned functions,
                   float space_usage, const Workload& work,
                   const DeviceArray<unsigned>& device_keys,
                   const DeviceArray<unsigned>& device_values,
                   const DeviceArray<unsigned>& device_queries) {
  BenchPoint point;
  point.kind = kind.name;
  point.functions = functions;
  point.keys = static_cast<unsigned>(work.keys.stored.size());
  point.space_usage = space_usage;

  const auto table = kind.make(library);
  const unsigned query_count = static_cast<unsigned>(work.queries.size());
  // Multiplied as size_t, since the product of two unsigned values could wrap for many queries.
  DeviceArray<unsigned char> device_results(std::size_t{query_count} * kind.result_bytes);
  {
    // Lives to the end of this block and is undone on the early returns as well, so standard
    // output is back before anything else is written.
    const QuietStandardOutput quiet;
    if (!table->Initialize(point.keys, space_usage, functions)) return point;
    const Stopwatch build_clock;
    point.built = table->Build(point.keys, device_keys.get(), device_values.get());
    // Device work may still be running when Build returns. Waiting for it before reading the clock
    // puts it inside the measured time.
    CheckCuda(cudaDeviceSynchronize(), "build");
    const double build_seconds = build_clock.Seconds();
    // Read after the build: the multivalue table sizes itself anew for its distinct keys.
    point.slots = table->slot_count;
    // Read before the return below, so a failed build still reports its attempts and stash size.
    point.build_attempts = table->build_attempts;
    point.stash_size = table->stash_size;
    if (!point.built) return point;
    point.build_keys_per_second = point.keys / build_seconds;
    double best = 0;
    for (int run = 0; run < kLookupRuns; ++run) {
      const Stopwatch lookup_clock;
      // Each run overwrites the same results, so the answers checked later are those of the last
      // run.
      kind.lookup(*table, query_count, device_queries.get(), device_results.get());
      CheckCuda(cudaDeviceSynchronize(), "lookup");
      const double seconds = lookup_clock.Seconds();
      if (run == 0 || seconds < best) best = seconds;
    }
    point.lookup_queries_per_second = query_count / best;
  }
  point.faults = kind.wrong_answers(*table, device_results.Read(),
                                    {work.query_key_index, work.keys.stored, work.values});

  const TableImage image = CopyTable(*table, kind.rule);
  const ProbeFigures figures = AnalyseTable(image, work.keys.absent);
  point.keys_at = figures.keys_at;
  point.reads_found = figures.reads_found;
  point.reads_absent = figures.reads_absent;
  // Keys missing from the table and surplus ones both count as faults. The larger is taken first
  // because an unsigned difference would wrap: 998 stored of 1000 keys adds 2.
  point.faults += figures.unreachable_keys + figures.absent_found +
                  (figures.stored_keys > point.keys ? figures.stored_keys - point.keys
                                                    : point.keys - figures.stored_keys);

  // The replay inserts in an order unrelated to slot positions, as the build's input is.
  std::vector<unsigned> stored = StoredKeys(image);
  // Seeded with the key count, so repeating a point replays the same order.
  std::shuffle(stored.begin(), stored.end(), std::mt19937(point.keys));
  const unsigned limit =
      Kesto::CuckooHashing::iteration_limit(static_cast<unsigned>(stored.size()), image.slot_count);
  point.replayed_exchanges_per_key =
      ReplayInsertion(image, stored, limit).ExchangesPerKey(stored.size());
  return point;
}

// Shows the load asked for, so a usage of 1.25 reads as 0.8; the result's load factor comes from
// the real slot count.
std::string PointLabel(const BenchKind& kind, unsigned functions, unsigned keys, float usage) {
  return std::string(kind.name) + ", " + std::to_string(functions) + " functions, " +
         FormatCount(keys) + " keys, load " + FormatFixed(1.0 / usage, 3);
}

}  // namespace

std::vector<BenchPoint> RunSweep(const BenchOptions& options) {
  std::vector<const BenchKind*> kinds;
  // Kinds run in the order of BenchKinds, whatever order the options name them in.
  for (const BenchKind& kind : BenchKinds()) {
    if (options.kinds.empty() ||
        std::find(options.kinds.begin(), options.kinds.end(), kind.name) != options.kinds.end()) {
      kinds.push_back(&kind);
    }
  }
  // Function counts can end up with different numbers of usages, as loads beyond reach merge, so
  // the bar's total is summed per count: 7 usages, 3 kinds and 2 key counts make 42 points.
  unsigned total = 0;
  for (const unsigned functions : options.functions) {
    total += static_cast<unsigned>(SpaceUsagesFor(functions, options.loads).size());
  }
  total *= static_cast<unsigned>(kinds.size() * options.key_counts.size());

  // Declared ahead of the loops so that it outlasts every table; each one is gone when its Measure
  // call returns.
  const LibraryInstance library;
  std::vector<BenchPoint> points;
  ProgressBar progress(total);
  for (const unsigned key_count : options.key_counts) {
    progress.Start("generating " + FormatCount(key_count) + " keys");
    const Workload work = MakeWorkload(key_count, options);
    // Uploaded outside the inner loops, so all tables of one key count get identical input and the
    // copying stays out of the timings.
    const DeviceArray<unsigned> device_keys(work.keys.stored), device_values(work.values);
    const DeviceArray<unsigned> device_queries(work.queries);
    for (const BenchKind* kind : kinds) {
      for (const unsigned functions : options.functions) {
        for (const float usage : SpaceUsagesFor(functions, options.loads)) {
          progress.Start(PointLabel(*kind, functions, key_count, usage));
          points.push_back(Measure(*kind, library.handle, functions, usage, work, device_keys,
                                   device_values, device_queries));
          progress.Finish();
        }
      }
    }
  }
  return points;
}

}  // namespace orza_tool
