// Launches on the host runtime: configuration refusals, built-in indices, atomics.
#include <gtest/gtest.h>

#include <vector>

#include "orza_host/device.h"
#include "orza_host/testing.h"

namespace {

// Runs small kernels over whole grids and compares the memory they wrote with totals worked out by
// hand. The kernels update the tests' own host variables through pointers, and LAUNCH wraps each
// call in a lambda that copies its arguments. Refused and faulted launches are judged twice, by
// the last error and by a hit counter that must not move.
#define LAUNCH(kernel, grid, block, ...) \
  ::orza_host::launch(#kernel, (grid), (block), [=] { kernel(__VA_ARGS__); })

// Numbers blocks and threads with x running fastest, so each thread of the grid gets its own slot
// when `width` is the block's thread count. In grid (3, 2, 2) with blocks of (4, 2, 3), the last
// block is 11 and its last thread 23, giving slot 11 * 24 + 23 = 287 of 288.
__global__ void count_thread(unsigned* hits, unsigned width) {
  const unsigned block = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
  const unsigned thread = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  atomicAdd(&hits[block * width + thread], 1u);
}

TEST(HostLaunch, RunsEveryThreadOfEveryBlockExactlyOnce) {
  const struct {
    dim3 grid, block;
  } cases[] = {{dim3(1), dim3(1)},
               {dim3(3, 2, 2), dim3(4, 2, 3)},
               {dim3(1000), dim3(64)},
               {dim3(16384, 3), dim3(64)},
               {dim3(2, 1, 1), dim3(1024)}};
  for (const auto& c : cases) {
    const unsigned width = c.block.x * c.block.y * c.block.z;
    std::vector<unsigned> hits(std::size_t{c.grid.x} * c.grid.y * c.grid.z * width, 0);
    unsigned* data = hits.data();
    LAUNCH(count_thread, c.grid, c.block, data, width);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // A skipped thread leaves a 0 and a repeated one a 2 or more; either lowers the number of
    // ones.
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1u), static_cast<long>(hits.size()))
        << c.grid.x << "x" << c.grid.y << "x" << c.grid.z;
  }
}

TEST(HostLaunch, RefusesWhatCudaRefusesAndRunsNothing) {
  // Each shape breaks a limit: an extent of zero, more than 1024 threads in a block (32 * 33 is
  // 1056 though each side is allowed), a block deeper than 64, a grid y or z above 65535, or a
  // grid x above 2^31 - 1.
  const struct {
    dim3 grid, block;
  } cases[] = {{dim3(0), dim3(64)},         {dim3(1, 0), dim3(64)},    {dim3(1, 1, 0), dim3(64)},
               {dim3(1), dim3(0)},          {dim3(1), dim3(1025)},     {dim3(1), dim3(32, 33)},
               {dim3(1), dim3(1, 1, 65)},   {dim3(1, 65536), dim3(1)}, {dim3(1, 1, 65536), dim3(1)},
               {dim3(0x80000000u), dim3(1)}};
  for (const auto& c : cases) {
    unsigned hits = 0;
    unsigned* data = &hits;
    LAUNCH(count_thread, c.grid, c.block, data, 0u);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(hits, 0u);
  }
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // reading the error cleared it
}

__global__ void contend(unsigned* counter, unsigned long long* slot, unsigned long long* swaps) {
  atomicAdd(counter, 1u);
  // The added 1 keeps every thread's number distinct from the slot's initial 0, so a `previous` of
  // 0 can only mean the first exchange.
  const unsigned long long mine = (blockIdx.x * 64ull + threadIdx.x) + 1;
  const unsigned long long previous = atomicExch(slot, mine);
  // Every value handed back by an exchange is handed back once: count them by CAS.
  unsigned long long seen = atomicCAS(swaps, 0ull, 0ull);
  // The compare-and-swap of 0 with 0 serves as an atomic read. If another thread changed the count
  // since that read, the swap fails and the loop reads again, so no increment is lost.
  while (atomicCAS(swaps, seen, seen + (previous != 0)) != seen)
    seen = atomicCAS(swaps, 0ull, 0ull);
}

TEST(HostLaunch, AtomicsAreAtomicAcrossWorkers) {
  unsigned counter = 0;
  unsigned long long slot = 0, swaps = 0;
  // LAUNCH captures by copy, so `&counter` written in the call would point at the lambda's copy;
  // these pointers reach the real variables.
  unsigned* c = &counter;
  unsigned long long *s = &slot, *w = &swaps;
  LAUNCH(contend, dim3(4096), dim3(64), c, s, w);
  EXPECT_EQ(counter, 4096u * 64);
  EXPECT_EQ(swaps, 4096ull * 64 - 1);  // every exchange but the first evicted a value
}

// Every thread applies its index to shared 64-bit accumulators, as a reduce by key does.
__global__ void accumulate(unsigned long long* count, double* sum, long long* minimum,
                           long long* maximum, unsigned long long* unsigned_minimum,
                           unsigned long long* unsigned_maximum) {
  const long long i = blockIdx.x * 64ll + threadIdx.x;
  atomicAdd(count, 1ull);
  atomicAdd(sum, 0.5);
  // 1000 - i runs from 1000 down to -261143, so a comparison that ignored the sign would pick the
  // wrong extremes.
  atomicMin(minimum, 1000 - i);
  atomicMax(maximum, 1000 - i);
  atomicMin(unsigned_minimum, (1ull << 63) + static_cast<unsigned long long>(i));
  // With the top bit set, a signed comparison would see negative numbers and leave the maximum at
  // its starting 0.
  atomicMax(unsigned_maximum, (1ull << 63) + static_cast<unsigned long long>(i));
}

TEST(HostLaunch, SixtyFourBitAddsMinimaAndMaximaAreAtomicAcrossWorkers) {
  unsigned long long count = 0, unsigned_minimum = ~0ull, unsigned_maximum = 0;
  double sum = 0;
  // The starting values lie outside the range the threads supply, so they cannot survive as
  // results.
  long long minimum = 1ll << 62, maximum = -(1ll << 62);
  unsigned long long *c = &count, *umin = &unsigned_minimum, *umax = &unsigned_maximum;
  double* s = &sum;
  long long *lo = &minimum, *hi = &maximum;
  LAUNCH(accumulate, dim3(4096), dim3(64), c, s, lo, hi, umin, umax);
  constexpr long long kThreads = 4096ll * 64;
  EXPECT_EQ(count, static_cast<unsigned long long>(kThreads));
  EXPECT_EQ(sum, 0.5 * kThreads);  // halves add exactly in any order
  EXPECT_EQ(minimum, 1000 - (kThreads - 1));
  EXPECT_EQ(maximum, 1000);
  EXPECT_EQ(unsigned_minimum, 1ull << 63);
  EXPECT_EQ(unsigned_maximum, (1ull << 63) + (kThreads - 1));
}

TEST(HostLaunch, InjectedLaunchFaultRunsNothingAndLeavesTheError) {
  unsigned hits = 0;
  unsigned* data = &hits;
  // The fault is armed for the second launch: the first must still run and raise `hits` to 1.
  orza_host::inject_fault(orza_host::kLaunch, 2, cudaErrorLaunchFailure);
  LAUNCH(count_thread, dim3(1), dim3(1), data, 0u);
  EXPECT_EQ(hits, 1u);
  LAUNCH(count_thread, dim3(1), dim3(1), data, 0u);
  EXPECT_TRUE(orza_host::fault_fired());
  EXPECT_EQ(hits, 1u);
  // Peeking leaves the error in place, so the next read still returns it and clears it for the one
  // after.
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
