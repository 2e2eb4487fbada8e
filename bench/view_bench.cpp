// A caller's probe fused into its own kernel through a device view, against the same work as two
// passes: orzaHashRetrieve, then a kernel that reads the results. Both sum the values of the
// keys they find. Each iteration times both on the same queries; the iteration time is the fused
// kernel's, and "ratio" is the two passes' time over it (above 1: fusing is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "orza_hash_view.h"
#include "workload.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kBlock = 256;
constexpr unsigned kKeysPerThread = 256;

// Thread t sums the values of keys t, t + T, t + 2T, ... (T threads in all) and adds its sum to
// *total once.
__global__ void probe_and_sum(const ORZAHashBasicView view, unsigned n, const unsigned* keys,
                              unsigned* total) {
  const unsigned threads = gridDim.x * blockDim.x;
  unsigned sum = 0;
  for (unsigned i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += threads) {
    const unsigned value = view.find(keys[i]);
    if (value != ORZAHashBasicView::NOT_FOUND) sum += value;
  }
  atomicAdd(total, sum);
}

// The second pass of the unfused form, over orzaHashRetrieve's results, in the same shape.
__global__ void sum_found(unsigned n, const unsigned* values, unsigned* total) {
  const unsigned threads = gridDim.x * blockDim.x;
  unsigned sum = 0;
  for (unsigned i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += threads) {
    if (values[i] != ORZAHashBasicView::NOT_FOUND) sum += values[i];
  }
  atomicAdd(total, sum);
}

template <class F>
double Time(F&& work) {
  const auto start = Clock::now();
  work();
  cudaDeviceSynchronize();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

unsigned* ToDevice(const std::vector<unsigned>& host) {
  unsigned* device = nullptr;
  cudaMalloc(&device, sizeof(unsigned) * host.size());
  cudaMemcpy(device, host.data(), sizeof(unsigned) * host.size(), cudaMemcpyHostToDevice);
  return device;
}

unsigned ReadAndClear(unsigned* device) {
  unsigned host = 0;
  cudaMemcpy(&host, device, sizeof host, cudaMemcpyDeviceToHost);
  cudaMemset(device, 0, sizeof host);
  return host;
}

// keys stored in a basic table; as many queries, half of them hits.
void FusedProbeVsRetrieveThenSum(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  const orza_tool::KeySets keys = orza_tool::MakeKeySets(n, n, 1);
  unsigned* stored = ToDevice(keys.stored);
  unsigned* values = ToDevice(orza_tool::MakeValues(n, 1));
  unsigned* queries = ToDevice(orza_tool::MakeQueries(keys, n, 0.5, 2));
  unsigned *results = nullptr, *total = nullptr;
  cudaMalloc(&results, sizeof(unsigned) * n);
  cudaMalloc(&total, sizeof(unsigned));
  cudaMemset(total, 0, sizeof(unsigned));

  ORZALibraryHandle library = 0;
  ORZATableHandle table = 0;
  const ORZAHashTableConfig config{ORZA_TABLE_BASIC, n, 1.25f};
  ORZAHashBasicView view;
  if (orzaCreate(&library) != ORZA_OK || orzaHashTable(library, &table, &config) != ORZA_OK ||
      orzaHashInsert(table, stored, values, n) != ORZA_OK ||
      orzaHashGetView(table, &view) != ORZA_OK) {
    state.SkipWithError("cannot build the table");
    return;
  }

  const unsigned threads = (n + kKeysPerThread - 1) / kKeysPerThread;
  const dim3 grid((threads + kBlock - 1) / kBlock), block(kBlock);
  double fused = 0, two_pass = 0;
  for (auto _ : state) {
    const double fused_once =
        Time([&] { ORZA_LAUNCH(probe_and_sum, grid, block, view, n, queries, total); });
    const unsigned fused_sum = ReadAndClear(total);
    const double two_pass_once = Time([&] {
      orzaHashRetrieve(table, queries, results, n);
      ORZA_LAUNCH(sum_found, grid, block, n, results, total);
    });
    if (ReadAndClear(total) != fused_sum) {
      state.SkipWithError("the two forms disagree");
      break;
    }
    state.SetIterationTime(fused_once);
    fused += fused_once;
    two_pass += two_pass_once;
  }
  const double items = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["fused_keys/s"] = items / fused;
  state.counters["two_pass_keys/s"] = items / two_pass;
  state.counters["ratio"] = two_pass / fused;

  orzaDestroyHashTable(library, table);
  orzaDestroy(library);
  for (unsigned* device : {stored, values, queries, results, total}) cudaFree(device);
}

BENCHMARK(FusedProbeVsRetrieveThenSum)
    ->Arg(1 << 20)
    ->Arg(1 << 24)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
