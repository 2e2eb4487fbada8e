// Build and lookup throughput of each table kind beside its CPU peers, on the same keys in the
// same run; the basic table of 64-bit keys beside the peers' maps of uint64_t keys. Each benchmark
// times ours as the iteration time and times the peers in the same iterations, so drift on a shared
// machine hits both sides; the counters give keys/s and the ratio ours / peer (above 1 means ours
// is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "orza_runtime.h"
#include "peers.h"
#include "workload.h"

namespace orza_bench {

namespace {

using Clock = std::chrono::steady_clock;
// Every table in these benchmarks is created with this one value, whatever its kind.
constexpr float kSpaceUsage = 1.25f;

// Wall time in seconds of one call to work. Device work may still be running when the call that
// started it returns, so a callable that starts some has to end in cudaDeviceSynchronize;
// otherwise only the launch is measured. Table::Insert already does this, while the lookup lambdas
// do it themselves.
template <class F>
double Time(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Owns one device allocation for the length of a benchmark. It keeps no element count, so callers
// pass n alongside the pointer. Copying is deleted because two owners would free the same pointer.
template <class T>
struct DeviceVector {
  T* data = nullptr;
  explicit DeviceVector(const std::vector<T>& host) {
    // The size is raised to at least one element, so an empty vector still asks for a real block;
    // the copy below then moves zero bytes.
    cudaMalloc(&data, sizeof(T) * std::max<std::size_t>(1, host.size()));
    cudaMemcpy(data, host.data(), sizeof(T) * host.size(), cudaMemcpyHostToDevice);
  }
  // Zeroed, so that the first timed run does not pay for first-touch page faults that the
  // peers' value-initialised result vectors have already taken.
  explicit DeviceVector(std::size_t count) {
    cudaMalloc(&data, sizeof(T) * std::max<std::size_t>(1, count));
    cudaMemset(data, 0, sizeof(T) * std::max<std::size_t>(1, count));
  }
  ~DeviceVector() { cudaFree(data); }
  DeviceVector(const DeviceVector&) = delete;
  DeviceVector& operator=(const DeviceVector&) = delete;
};

// Distinct keys with values; absent keys for misses. Made once per size and kept.
struct Dataset {
  orza_tool::KeySets keys;
  std::vector<std::uint32_t> values;
};

// The benchmark library may call a benchmark function several times while it settles on an
// iteration count, so the data for each n is generated on the first call and reused. The reference
// stays valid as other sizes are added, since each Dataset sits in its own heap object until the
// program ends.
const Dataset& DatasetOf(unsigned n) {
  static std::map<unsigned, std::unique_ptr<Dataset>> cache;
  auto& slot = cache[n];
  if (!slot) slot.reset(new Dataset{orza_tool::MakeKeySets(n, n, 1), orza_tool::MakeValues(n, 1)});
  return *slot;
}

// 64-bit keys for the rows of tables of 64-bit keys: distinct random keys over the whole range
// (a bijection of 0 .. n - 1, so never two alike) and as many absent ones; never the reserved key.
struct WideDataset {
  std::vector<std::uint64_t> stored, absent;
  std::vector<std::uint32_t> values;
};

std::uint64_t Mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

const WideDataset& WideDatasetOf(unsigned n) {
  static std::map<unsigned, std::unique_ptr<WideDataset>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot.reset(new WideDataset{{}, {}, orza_tool::MakeValues(n, 1)});
    for (std::uint64_t i = 0; slot->stored.size() < n || slot->absent.size() < n; ++i) {
      const std::uint64_t key = Mix64(i);
      if (key == ORZA_HASH64_RESERVED_KEY) continue;
      (i % 2 == 0 ? slot->stored : slot->absent).push_back(key);
    }
  }
  return *slot;
}

// `count` queries: a `hit_fraction` share from the stored keys, the rest absent, shuffled (as
// orza_tool::MakeQueries draws them for 32-bit keys).
std::vector<std::uint64_t> WideQueries(const WideDataset& data, unsigned count, double hit_fraction,
                                       std::uint32_t seed) {
  const auto hits = static_cast<unsigned>(count * hit_fraction + 0.5);
  std::vector<std::uint64_t> queries;
  queries.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const std::vector<std::uint64_t>& from = i < hits ? data.stored : data.absent;
    queries.push_back(from[i % from.size()]);
  }
  std::shuffle(queries.begin(), queries.end(), std::mt19937(seed));
  return queries;
}

// A library instance and one table of a kind, destroyed with the object; of 32-bit keys, or of
// 64-bit keys when `wide`.
struct Table {
  ORZALibraryHandle library = 0;
  ORZATableHandle handle = 0;
  Table(ORZAHashTableType type, unsigned entries, bool wide = false) {
    const ORZAHashTableConfig config{type, entries, kSpaceUsage};
    if (orzaCreate(&library) != ORZA_OK ||
        (wide ? orzaHash64Table(library, &handle, &config)
              : orzaHashTable(library, &handle, &config)) != ORZA_OK) {
      std::fprintf(stderr, "hash_bench: cannot create the table\n");
      std::exit(1);
    }
  }
  ~Table() {
    orzaDestroyHashTable(library, handle);
    orzaDestroy(library);
  }
  void Insert(const std::uint32_t* keys, const std::uint32_t* values, unsigned count) const {
    if (orzaHashInsert(handle, keys, values, count) != ORZA_OK) {
      std::fprintf(stderr, "hash_bench: the build failed\n");
      std::exit(1);
    }
    cudaDeviceSynchronize();
  }
  void Insert(const std::uint64_t* keys, const std::uint32_t* values, unsigned count) const {
    static_assert(sizeof(std::uint64_t) == sizeof(unsigned long long));
    if (orzaHash64Insert(handle, reinterpret_cast<const unsigned long long*>(keys), values,
                         count) != ORZA_OK) {
      std::fprintf(stderr, "hash_bench: the build failed\n");
      std::exit(1);
    }
    cudaDeviceSynchronize();
  }
};

// Per-side totals over the iterations, turned into counters at the end.
struct Tally {
  double ours = 0, boost = 0, absl = 0;
  // The fields hold seconds summed over the loop, so the item count is scaled by the iterations
  // too. With n = 1000000, 10 iterations and ours = 0.02, the rate is 10000000 / 0.02 = 500
  // million keys/s. Call it after the loop, when each total has been added to.
  void Report(benchmark::State& state, double items_per_iteration) const {
    const double items = items_per_iteration * static_cast<double>(state.iterations());
    state.counters["ours_keys/s"] = items / ours;
    state.counters["boost_keys/s"] = items / boost;
    state.counters["absl_keys/s"] = items / absl;
    state.counters["ratio_vs_boost"] = boost / ours;
    state.counters["ratio_vs_absl"] = absl / ours;
    // The faster peer is the one with the smaller time, so this equals the lower of the two
    // ratios: boost = 0.05, absl = 0.04 and ours = 0.02 give 2.5 and 2, and 2 is reported.
    state.counters["ratio_vs_faster"] = std::min(boost, absl) / ours;
  }
};

// What the basic rows of one key width run on: the stored keys and their values, queries at a
// share of hits, the peers' maps of that key type and the lookup call of that width.
template <class Key>
struct BasicRows;

template <>
struct BasicRows<std::uint32_t> {
  static constexpr bool kWide = false;
  using Boost = BoostMap;
  using Absl = AbslMap;
  static const std::vector<std::uint32_t>& Stored(unsigned n) { return DatasetOf(n).keys.stored; }
  static const std::vector<std::uint32_t>& Values(unsigned n) { return DatasetOf(n).values; }
  static std::vector<std::uint32_t> Queries(unsigned n, double hit_fraction) {
    return orza_tool::MakeQueries(DatasetOf(n).keys, n, hit_fraction, 2);
  }
  static void Retrieve(ORZATableHandle table, const std::uint32_t* queries, unsigned* results,
                       unsigned count) {
    orzaHashRetrieve(table, queries, results, count);
  }
};

template <>
struct BasicRows<std::uint64_t> {
  static constexpr bool kWide = true;
  using Boost = Boost64Map;
  using Absl = Absl64Map;
  static const std::vector<std::uint64_t>& Stored(unsigned n) { return WideDatasetOf(n).stored; }
  static const std::vector<std::uint32_t>& Values(unsigned n) { return WideDatasetOf(n).values; }
  static std::vector<std::uint64_t> Queries(unsigned n, double hit_fraction) {
    return WideQueries(WideDatasetOf(n), n, hit_fraction, 2);
  }
  static void Retrieve(ORZATableHandle table, const std::uint64_t* queries, unsigned* results,
                       unsigned count) {
    static_assert(sizeof(std::uint64_t) == sizeof(unsigned long long));
    orzaHash64Retrieve(table, reinterpret_cast<const unsigned long long*>(queries), results, count);
  }
};

// The basic build of n keys (32 or 64 bits) beside the peers' maps of the same key type.
template <class Key>
void BasicBuildOf(benchmark::State& state) {
  using Rows = BasicRows<Key>;
  const auto n = static_cast<unsigned>(state.range(0));
  const std::vector<Key>& stored = Rows::Stored(n);
  const std::vector<std::uint32_t>& stored_values = Rows::Values(n);
  DeviceVector<Key> keys(stored);
  DeviceVector<std::uint32_t> values(stored_values);
  const Table table(ORZA_TABLE_BASIC, n, Rows::kWide);
  Peer<typename Rows::Boost> boost;
  Peer<typename Rows::Absl> absl;
  // Warm: a first build also touches its memory for the first time, on either side.
  table.Insert(keys.data, values.data, n);
  boost.Build(stored, stored_values);
  absl.Build(stored, stored_values);
  Tally tally;
  for (auto _ : state) {
    const double ours = Time([&] { table.Insert(keys.data, values.data, n); });
    state.SetIterationTime(ours);
    tally.ours += ours;
    boost.map.clear();
    tally.boost += Time([&] { boost.Build(stored, stored_values); });
    absl.map.clear();
    tally.absl += Time([&] { absl.Build(stored, stored_values); });
  }
  tally.Report(state, n);
}

template <class Key>
void BasicLookupOf(benchmark::State& state) {
  using Rows = BasicRows<Key>;
  const auto n = static_cast<unsigned>(state.range(0));
  const double hit_fraction = static_cast<double>(state.range(1)) / 100.0;
  const std::vector<Key>& stored = Rows::Stored(n);
  const std::vector<std::uint32_t>& stored_values = Rows::Values(n);
  const std::vector<Key> queries = Rows::Queries(n, hit_fraction);
  DeviceVector<Key> keys(stored), device_queries(queries);
  DeviceVector<std::uint32_t> values(stored_values), results(queries.size());
  const Table table(ORZA_TABLE_BASIC, n, Rows::kWide);
  table.Insert(keys.data, values.data, n);
  Peer<typename Rows::Boost> boost;
  Peer<typename Rows::Absl> absl;
  boost.Build(stored, stored_values);
  absl.Build(stored, stored_values);
  std::vector<std::uint32_t> peer_results(queries.size());
  Tally tally;
  for (auto _ : state) {
    const double ours = Time([&] {
      Rows::Retrieve(table.handle, device_queries.data, results.data, n);
      cudaDeviceSynchronize();
    });
    state.SetIterationTime(ours);
    tally.ours += ours;
    tally.boost += Time([&] { boost.Lookup(queries, peer_results, ORZA_HASH_KEY_NOT_FOUND); });
    tally.absl += Time([&] { absl.Lookup(queries, peer_results, ORZA_HASH_KEY_NOT_FOUND); });
    benchmark::DoNotOptimize(peer_results.data());
  }
  tally.Report(state, n);
}

// The rows keep the names they had as separate functions, so that figures compare across runs.
void BasicBuild(benchmark::State& state) {
  BasicBuildOf<std::uint32_t>(state);
}
void BasicLookup(benchmark::State& state) {
  BasicLookupOf<std::uint32_t>(state);
}
// The basic table of 64-bit keys beside the peers' maps of uint64_t to uint32_t.
void WideBasicBuild(benchmark::State& state) {
  BasicBuildOf<std::uint64_t>(state);
}
void WideBasicLookup(benchmark::State& state) {
  BasicLookupOf<std::uint64_t>(state);
}

// A batch of n keys over n / 4 distinct ones, each given four times in random order.
struct RepeatedKeys {
  orza_tool::KeySets distinct;
  std::vector<std::uint32_t> batch;
};

// Draws n keys from n / copies distinct ones: n = 1000000 gives 250000 distinct keys for 4 copies
// and 100000 for 10. The cache is keyed on both numbers, because the compacting and multivalue
// benchmarks use the same n with different copies.
const RepeatedKeys& RepeatedKeysOf(unsigned n, unsigned copies) {
  static std::map<std::pair<unsigned, unsigned>, std::unique_ptr<RepeatedKeys>> cache;
  auto& slot = cache[{n, copies}];
  if (!slot) {
    slot.reset(new RepeatedKeys{orza_tool::MakeKeySets(n / copies, n / copies, 3), {}});
    // A hit fraction of 1.0 takes every key of the batch from the stored set, so none of the
    // absent keys gets in.
    slot->batch = orza_tool::MakeQueries(slot->distinct, n, 1.0, 4);
  }
  return *slot;
}

// Times the build from keys alone, against peers that number the distinct keys in order of first
// sight. Encode clears its map itself, so here the clearing is part of the peers' time, unlike in
// BasicBuild.
void CompactingBuild(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  const RepeatedKeys& data = RepeatedKeysOf(n, 4);
  DeviceVector<std::uint32_t> keys(data.batch);
  const Table table(ORZA_TABLE_COMPACTING, n);
  BoostMap boost;
  AbslMap absl;
  table.Insert(keys.data, nullptr, n);  // warm, as the peers are
  Encode(boost, data.batch);
  Encode(absl, data.batch);
  Tally tally;
  for (auto _ : state) {
    const double ours = Time([&] { table.Insert(keys.data, nullptr, n); });
    state.SetIterationTime(ours);
    tally.ours += ours;
    tally.boost += Time([&] { Encode(boost, data.batch); });
    tally.absl += Time([&] { Encode(absl, data.batch); });
  }
  tally.Report(state, n);
}

// The peers are filled through Encode rather than Peer::Build, so a lookup returns a key's id;
// Peer is used here for its two-threaded Lookup. Queries come from the distinct sets, which also
// supply the absent keys for misses.
void CompactingLookup(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  const double hit_fraction = static_cast<double>(state.range(1)) / 100.0;
  const RepeatedKeys& data = RepeatedKeysOf(n, 4);
  const std::vector<std::uint32_t> queries =
      orza_tool::MakeQueries(data.distinct, n, hit_fraction, 5);
  DeviceVector<std::uint32_t> keys(data.batch), device_queries(queries), results(n);
  const Table table(ORZA_TABLE_COMPACTING, n);
  table.Insert(keys.data, nullptr, n);
  Peer<BoostMap> boost;
  Peer<AbslMap> absl;
  Encode(boost.map, data.batch);
  Encode(absl.map, data.batch);
  std::vector<std::uint32_t> peer_results(n);
  Tally tally;
  for (auto _ : state) {
    const double ours = Time([&] {
      orzaHashRetrieve(table.handle, device_queries.data, results.data, n);
      cudaDeviceSynchronize();
    });
    state.SetIterationTime(ours);
    tally.ours += ours;
    tally.boost += Time([&] { boost.Lookup(queries, peer_results, ORZA_HASH_KEY_NOT_FOUND); });
    tally.absl += Time([&] { absl.Lookup(queries, peer_results, ORZA_HASH_KEY_NOT_FOUND); });
    benchmark::DoNotOptimize(peer_results.data());
  }
  tally.Report(state, n);
}

// n pairs over n / 10 keys.
const RepeatedKeys& MultivaluePairsOf(unsigned n) {
  return RepeatedKeysOf(n, 10);
}

// Each peer build copies the pairs, sorts them by key and records one run per key, all inside the
// timer. The grouped vector is shared by both peers and kept across iterations, so its storage is
// reused.
void MultivalueBuild(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  const RepeatedKeys& data = MultivaluePairsOf(n);
  const std::vector<std::uint32_t> values = orza_tool::MakeValues(n, 6);
  DeviceVector<std::uint32_t> keys(data.batch), device_values(values);
  const Table table(ORZA_TABLE_MULTIVALUE, n);
  BoostRunMap boost;
  AbslRunMap absl;
  std::vector<std::uint32_t> grouped;
  table.Insert(keys.data, device_values.data, n);  // warm, on every side
  Group(boost, data.batch, values, grouped);
  Group(absl, data.batch, values, grouped);
  Tally tally;
  for (auto _ : state) {
    const double ours = Time([&] { table.Insert(keys.data, device_values.data, n); });
    state.SetIterationTime(ours);
    tally.ours += ours;
    tally.boost += Time([&] { Group(boost, data.batch, values, grouped); });
    tally.absl += Time([&] { Group(absl, data.batch, values, grouped); });
  }
  tally.Report(state, n);
}

void MultivalueLookup(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  const double hit_fraction = static_cast<double>(state.range(1)) / 100.0;
  const RepeatedKeys& data = MultivaluePairsOf(n);
  const std::vector<std::uint32_t> values = orza_tool::MakeValues(n, 6);
  const std::vector<std::uint32_t> queries =
      orza_tool::MakeQueries(data.distinct, n, hit_fraction, 7);
  DeviceVector<std::uint32_t> keys(data.batch), device_values(values), device_queries(queries);
  // Retrieval from this kind of table fills two words per query, hence uint2 instead of a single
  // value.
  DeviceVector<uint2> results(n);
  const Table table(ORZA_TABLE_MULTIVALUE, n);
  table.Insert(keys.data, device_values.data, n);
  Peer<BoostRunMap> boost;
  Peer<AbslRunMap> absl;
  std::vector<std::uint32_t> grouped;
  Group(boost.map, data.batch, values, grouped);
  Group(absl.map, data.batch, values, grouped);
  using Run = std::pair<std::uint32_t, std::uint32_t>;
  std::vector<Run> peer_results(n);
  Tally tally;
  for (auto _ : state) {
    const double ours = Time([&] {
      orzaHashRetrieve(table.handle, device_queries.data, results.data, n);
      cudaDeviceSynchronize();
    });
    state.SetIterationTime(ours);
    tally.ours += ours;
    // A miss is the empty run (0, 0). It cannot be confused with a hit, since Group records a
    // count of at least 1 for every key it stores.
    tally.boost += Time([&] { boost.Lookup(queries, peer_results, Run(0, 0)); });
    tally.absl += Time([&] { absl.Lookup(queries, peer_results, Run(0, 0)); });
    benchmark::DoNotOptimize(peer_results.data());
  }
  tally.Report(state, n);
}

// Reduce by key of n rows over n * distinct% / 100 keys (32- or 64-bit), int64 values: ours is a
// compacting build of the keys and one aggregation pass (count, sum, minimum, maximum), beside
// boost::unordered_flat_map<Key, Accumulator> with +=.
template <class Key>
void AggregateRows(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  const auto distinct = std::max<unsigned>(1, static_cast<unsigned>(n * state.range(1) / 100));
  std::vector<Key> pool;
  if constexpr (sizeof(Key) == 4) {
    pool = DatasetOf(distinct).keys.stored;
  } else {
    pool = WideDatasetOf(distinct).stored;
  }
  std::vector<Key> row_keys(n);
  std::vector<std::int64_t> row_values(n);
  for (unsigned i = 0; i < n; ++i) {
    row_keys[i] = pool[Mix64(i) % distinct];
    row_values[i] = static_cast<std::int64_t>(Mix64(i + n)) >> 20;
  }
  DeviceVector<Key> keys(row_keys);
  DeviceVector<std::int64_t> values(row_values);
  const Table table(ORZA_TABLE_COMPACTING, n, sizeof(Key) == 8);
  unsigned groups = 0;
  table.Insert(keys.data, nullptr, n);
  orzaHashGetKeysSize(table.handle, &groups);
  DeviceVector<unsigned long long> counts(groups), sums(groups), minima(groups), maxima(groups);
  const ORZAHashAggregates out{counts.data, sums.data, minima.data, maxima.data, nullptr};
  double pass_total = 0;  // the aggregation pass alone, of ours
  const auto run_ours = [&] {
    table.Insert(keys.data, nullptr, n);
    const auto pass_start = Clock::now();
    const ORZAResult result =
        sizeof(Key) == 4
            ? orzaHashAggregate(table.handle, reinterpret_cast<const unsigned*>(keys.data),
                                values.data, ORZA_VALUES_INT64, n, &out)
            : orzaHash64Aggregate(table.handle,
                                  reinterpret_cast<const unsigned long long*>(keys.data),
                                  values.data, ORZA_VALUES_INT64, n, &out);
    if (result != ORZA_OK) {
      std::fprintf(stderr, "hash_bench: the aggregation failed\n");
      std::exit(1);
    }
    cudaDeviceSynchronize();
    pass_total += std::chrono::duration<double>(Clock::now() - pass_start).count();
  };
  BoostAggregateMap<Key> boost;
  run_ours();  // warm, as the peer is
  pass_total = 0;
  AggregateByKey(boost, row_keys, row_values);
  double ours_total = 0, boost_total = 0;
  for (auto _ : state) {
    const double ours = Time(run_ours);
    state.SetIterationTime(ours);
    ours_total += ours;
    boost_total += Time([&] { AggregateByKey(boost, row_keys, row_values); });
  }
  if (boost.size() != groups) {
    std::fprintf(stderr, "hash_bench: %u groups, the peer has %zu\n", groups, boost.size());
    std::exit(1);
  }
  const double rows = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["ours_rows/s"] = rows / ours_total;
  state.counters["boost_rows/s"] = rows / boost_total;
  state.counters["ratio_vs_boost"] = boost_total / ours_total;
  state.counters["pass_share"] = pass_total / ours_total;  // the rest is the compacting build
}
void Aggregate(benchmark::State& state) {
  AggregateRows<std::uint32_t>(state);
}
void WideAggregate(benchmark::State& state) {
  AggregateRows<std::uint64_t>(state);
}

// The sizes bench/README.md's figures are quoted at.
constexpr std::int64_t k1M = 1000000;
// Both sizes divide evenly by 4 and by 10, so the repeated-key sets lose nothing to integer
// division.
constexpr std::int64_t k16M = 16000000;

// UseManualTime is what makes SetIterationTime count; without it the reported time would include
// the peers' runs.
#define ORZA_BUILD_BENCHMARK(name) \
  BENCHMARK(name)->Arg(k1M)->Arg(k16M)->UseManualTime()->Unit(benchmark::kMillisecond)
// Crosses two sizes with three hit rates, six runs per benchmark. The order matters: the size is
// read as range(0) and the percentage as range(1).
#define ORZA_LOOKUP_BENCHMARK(name)              \
  BENCHMARK(name)                                \
      ->ArgsProduct({{k1M, k16M}, {100, 50, 0}}) \
      ->ArgNames({"keys", "hit%"})               \
      ->UseManualTime()                          \
      ->Unit(benchmark::kMillisecond)

ORZA_BUILD_BENCHMARK(BasicBuild);
ORZA_LOOKUP_BENCHMARK(BasicLookup);
ORZA_BUILD_BENCHMARK(WideBasicBuild);
ORZA_LOOKUP_BENCHMARK(WideBasicLookup);
ORZA_BUILD_BENCHMARK(CompactingBuild);
ORZA_LOOKUP_BENCHMARK(CompactingLookup);
ORZA_BUILD_BENCHMARK(MultivalueBuild);
ORZA_LOOKUP_BENCHMARK(MultivalueLookup);
#define ORZA_AGGREGATE_BENCHMARK(name)      \
  BENCHMARK(name)                           \
      ->ArgsProduct({{k1M, k16M}, {1, 25}}) \
      ->ArgNames({"rows", "distinct%"})     \
      ->UseManualTime()                     \
      ->Unit(benchmark::kMillisecond)
ORZA_AGGREGATE_BENCHMARK(Aggregate);
ORZA_AGGREGATE_BENCHMARK(WideAggregate);

}  // namespace
}  // namespace orza_bench

int main(int argc, char** argv) {
  // Our tables on transparent huge pages, as the peers' are (peers.h): the host runtime gives
  // them only when asked, read at its first allocation. A value the caller set is kept.
  setenv("ORZA_HOST_HUGE_PAGES", "1", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
