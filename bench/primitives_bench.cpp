// Throughput of orza32's key/value sort and inclusive sum beside the standard library's
// std::sort (of key/value pairs) and std::inclusive_scan, on the same data in the same run.
// Ours is the iteration time; the peer is timed in the same iterations, so drift on a shared
// machine hits both sides. Counters: pairs/s or words/s for each side, and the ratio
// peer time / our time (above 1 means ours is faster). Run with, for example:
//   build/bin/primitives_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "orza32.h"
#include "orza_runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

// Does not wait for the device, so a callable that starts device work must synchronize before it
// returns.
template <class F>
double Time(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ends the process on failure, so no figures are reported from a run whose setup or device call
// failed.
void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "primitives_bench: %s\n", what);
    std::exit(1);
  }
}

// The generator is seeded with a fixed number, so each run and both sides work on the same words,
// spread over the full 32-bit range.
std::vector<std::uint32_t> RandomWords(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint32_t> words(count);
  for (auto& word : words) word = static_cast<std::uint32_t>(generator());
  return words;
}

// Owns a device copy of a host vector. The size is not kept: Load writes to the block allocated by
// the constructor, so it must not be given a longer vector than the constructor was.
struct DeviceWords {
  std::uint32_t* data = nullptr;
  explicit DeviceWords(const std::vector<std::uint32_t>& host) {
    Require(cudaMalloc(&data, host.size() * sizeof(std::uint32_t)) == cudaSuccess, "cudaMalloc");
    Load(host);
  }
  ~DeviceWords() { cudaFree(data); }
  DeviceWords(const DeviceWords&) = delete;
  DeviceWords& operator=(const DeviceWords&) = delete;
  void Load(const std::vector<std::uint32_t>& host) {
    Require(cudaMemcpy(data, host.data(), host.size() * sizeof(std::uint32_t),
                       cudaMemcpyHostToDevice) == cudaSuccess,
            "cudaMemcpy");
  }
};

// A library instance and one plan, destroyed with the object.
struct Plan {
  ORZALibraryHandle library = 0;
  ORZAPlanHandle handle = 0;
  Plan(ORZAPlanConfig config, std::size_t count) {
    Require(orzaCreate(&library) == ORZA_OK, "orzaCreate");
    Require(orzaPlan(library, &handle, config, count, 1, 0) == ORZA_OK, "orzaPlan");
  }
  // The plan is destroyed before the library it was created from.
  ~Plan() {
    orzaDestroyPlan(handle);
    orzaDestroy(library);
  }
};

// ours and peer_time are seconds summed over all iterations, so the items are n times the
// iterations. Totals of 0.5 s for ours and 2 s for the peer give a ratio of 4. The peer and unit
// strings become part of the counter names.
void Report(benchmark::State& state, const char* peer, double ours, double peer_time,
            const char* unit) {
  const double items =
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations());
  state.counters[std::string("ours_") + unit] = items / ours;
  state.counters[std::string(peer) + "_" + unit] = items / peer_time;
  state.counters[std::string("ratio_vs_") + peer] = peer_time / ours;
}

void SortPairs(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint32_t> keys = RandomWords(n, 1);
  std::vector<std::uint32_t> values(n);
  // Each value is its key's original position.
  std::iota(values.begin(), values.end(), 0u);
  DeviceWords device_keys(keys), device_values(values);
  const Plan plan({ORZA_SORT_RADIX, 0, ORZA_UINT, ORZA_OPTION_KEY_VALUE_PAIRS}, n);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(n);
  double ours = 0, peer = 0;
  for (auto _ : state) {
    // The sort works in place, so the unsorted data is loaded again before each run; otherwise
    // every iteration after the first would sort sorted input. The upload stays outside the timer.
    device_keys.Load(keys);
    device_values.Load(values);
    const double time = Time([&] {
      Require(orzaSort(plan.handle, device_keys.data, device_values.data, n) == ORZA_OK,
              "orzaSort");
      cudaDeviceSynchronize();
    });
    state.SetIterationTime(time);
    ours += time;
    // The peer's input is restored for the same reason, also untimed.
    for (std::size_t i = 0; i < n; ++i) pairs[i] = {keys[i], values[i]};
    // Pairs compare by key and then by value, so equal keys end up in order of original position.
    peer += Time([&] { std::sort(pairs.begin(), pairs.end()); });
    benchmark::DoNotOptimize(pairs.data());
  }
  // The results of the synchronize calls in the loop are not looked at, so a device error is
  // checked for here, before anything is reported.
  Require(cudaGetLastError() == cudaSuccess, "device error");
  Report(state, "std_sort", ours, peer, "pairs/s");
}

// The scan reads one buffer and writes another, so unlike the sort it needs no reload between
// iterations.
void InclusiveSum(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint32_t> input = RandomWords(n, 2);
  // The output starts as a copy of the input only to get a block of the right size that has
  // already been written to; the scan overwrites it.
  DeviceWords device_input(input), device_output(input);
  const Plan plan({ORZA_SCAN, ORZA_ADD, ORZA_UINT, ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE}, n);
  std::vector<std::uint32_t> output(n);
  double ours = 0, peer = 0;
  for (auto _ : state) {
    const double time = Time([&] {
      Require(orzaScan(plan.handle, device_output.data, device_input.data, n) == ORZA_OK,
              "orzaScan");
      cudaDeviceSynchronize();
    });
    state.SetIterationTime(time);
    ours += time;
    // The running sum is kept in 32 bits and wraps, which is well defined for unsigned words:
    // 4294967295 followed by 2 gives 1.
    peer += Time([&] { std::inclusive_scan(input.begin(), input.end(), output.begin()); });
    benchmark::DoNotOptimize(output.data());
  }
  Require(cudaGetLastError() == cudaSuccess, "device error");
  Report(state, "std_inclusive_scan", ours, peer, "words/s");
}

// Powers of two here, 1048576 and 16777216, so sizes differ slightly from the decimal ones in
// hash_bench.
constexpr std::int64_t k1M = 1 << 20;
constexpr std::int64_t k16M = 1 << 24;

// Manual time keeps the reloads and the peer's run out of the reported iteration time.
BENCHMARK(SortPairs)->Arg(k1M)->Arg(k16M)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(InclusiveSum)->Arg(k1M)->Arg(k16M)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
