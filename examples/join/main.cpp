// A hash join written as a caller writes it: the build side (orders: customer -> amount) goes
// into a multivalue table; the probe side (visits: one customer each) is joined by the
// program's own kernels, which probe the table through its device view. The output is every
// (visit, amount) pair whose customers match.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "orza_hash_view.h"  // and orza_kernel.h: __global__, ORZA_LAUNCH_ON

namespace {

constexpr unsigned kBlock = 256;

// The number of orders each visit joins with.
__global__ void count_matches(const ORZAHashMultivalueView orders, unsigned visit_count,
                              const unsigned* visit_customers, unsigned* match_counts) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < visit_count) match_counts[i] = orders.find(visit_customers[i]).y;
}

// Each visit writes its pairs from its offset on: (visit row, order amount).
__global__ void emit_matches(const ORZAHashMultivalueView orders, unsigned visit_count,
                             const unsigned* visit_customers, const unsigned* offsets,
                             uint2* pairs) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= visit_count) return;
  const uint2 run = orders.find(visit_customers[i]);
  for (unsigned k = 0; k < run.y; ++k) {
    pairs[offsets[i] + k] = make_uint2(i, orders.values[run.x + k]);
  }
}

int Fail(const char* what, unsigned code) {
  std::fprintf(stderr, "join: %s failed (%u)\n", what, code);
  return 1;
}

template <class T>
T* ToDevice(const std::vector<T>& host) {
  T* device = nullptr;
  cudaMalloc(&device, sizeof(T) * std::max<std::size_t>(1, host.size()));
  cudaMemcpy(device, host.data(), sizeof(T) * host.size(), cudaMemcpyHostToDevice);
  return device;
}

}  // namespace

int main() {
  constexpr unsigned kOrders = 200000, kCustomers = 50000, kVisits = 300000;
  std::mt19937 random(2024);
  std::vector<unsigned> order_customers(kOrders), order_amounts(kOrders), visit_customers(kVisits);
  for (unsigned i = 0; i < kOrders; ++i) {
    order_customers[i] = static_cast<unsigned>(random() % kCustomers);
    order_amounts[i] = static_cast<unsigned>(random() % 100000);
  }
  // A third of the visits are by customers who never ordered.
  for (unsigned& customer : visit_customers) {
    customer = static_cast<unsigned>(random() % (kCustomers + kCustomers / 2));
  }

  ORZALibraryHandle library;
  if (ORZAResult r = orzaCreate(&library); r != ORZA_OK) return Fail("orzaCreate", r);
  const ORZAHashTableConfig config{ORZA_TABLE_MULTIVALUE, kOrders, 1.25f};
  ORZATableHandle orders;
  if (ORZAResult r = orzaHashTable(library, &orders, &config); r != ORZA_OK) {
    return Fail("orzaHashTable", r);
  }
  unsigned* device_order_customers = ToDevice(order_customers);
  unsigned* device_order_amounts = ToDevice(order_amounts);
  if (ORZAResult r = orzaHashInsert(orders, device_order_customers, device_order_amounts, kOrders);
      r != ORZA_OK) {
    return Fail("orzaHashInsert", r);
  }
  ORZAHashMultivalueView view;
  if (ORZAResult r = orzaHashGetView(orders, &view); r != ORZA_OK)
    return Fail("orzaHashGetView", r);

  // The probe side runs on a stream of its own.
  cudaStream_t stream;
  cudaStreamCreate(&stream);
  unsigned* device_visits = ToDevice(visit_customers);
  unsigned* device_counts = nullptr;
  cudaMalloc(&device_counts, sizeof(unsigned) * kVisits);
  const dim3 grid((kVisits + kBlock - 1) / kBlock);
  ORZA_LAUNCH_ON(count_matches, grid, dim3(kBlock), stream, view, kVisits, device_visits,
                 device_counts);
  std::vector<unsigned> counts(kVisits), offsets(kVisits);
  cudaMemcpyAsync(counts.data(), device_counts, sizeof(unsigned) * kVisits, cudaMemcpyDeviceToHost,
                  stream);
  cudaStreamSynchronize(stream);
  unsigned total = 0;
  for (unsigned i = 0; i < kVisits; ++i) {
    offsets[i] = total;
    total += counts[i];
  }

  // Nothing rebuilt the table in between, but a long-lived view is checked before it is used.
  if (ORZAResult r = orzaHashCheckView(view); r != ORZA_OK) return Fail("orzaHashCheckView", r);
  unsigned* device_offsets = ToDevice(offsets);
  uint2* device_pairs = nullptr;
  cudaMalloc(&device_pairs, sizeof(uint2) * std::max(1u, total));
  ORZA_LAUNCH_ON(emit_matches, grid, dim3(kBlock), stream, view, kVisits, device_visits,
                 device_offsets, device_pairs);
  std::vector<uint2> pairs(total);
  cudaMemcpyAsync(pairs.data(), device_pairs, sizeof(uint2) * total, cudaMemcpyDeviceToHost,
                  stream);
  if (cudaStreamSynchronize(stream) != cudaSuccess || cudaGetLastError() != cudaSuccess) {
    return Fail("the probe kernels", 0);
  }

  // The same join on the host.
  std::multimap<unsigned, unsigned> amounts_of;
  for (unsigned i = 0; i < kOrders; ++i) amounts_of.emplace(order_customers[i], order_amounts[i]);
  std::vector<std::pair<unsigned, unsigned>> expected, joined;
  for (unsigned i = 0; i < kVisits; ++i) {
    const auto [first, last] = amounts_of.equal_range(visit_customers[i]);
    for (auto it = first; it != last; ++it) expected.emplace_back(i, it->second);
  }
  for (const uint2& pair : pairs) joined.emplace_back(pair.x, pair.y);
  std::sort(expected.begin(), expected.end());
  std::sort(joined.begin(), joined.end());

  cudaStreamDestroy(stream);
  orzaDestroyHashTable(library, orders);
  orzaDestroy(library);
  for (void* device :
       {static_cast<void*>(device_order_customers), static_cast<void*>(device_order_amounts),
        static_cast<void*>(device_visits), static_cast<void*>(device_counts),
        static_cast<void*>(device_offsets), static_cast<void*>(device_pairs)}) {
    cudaFree(device);
  }

  const bool same = joined == expected;
  std::printf("join: %u visits x %u orders, %u matched pairs, %s\n", kVisits, kOrders, total,
              same ? "as the host join" : "DIFFERENT from the host join");
  return same ? 0 : 1;
}
