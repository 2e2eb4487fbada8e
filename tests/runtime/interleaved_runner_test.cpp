// The helpers that take a worker's whole share of a launch (interleaved chains, and one loop
// per block for independent items) must run every thread of the grid exactly once, each chain
// to its own end however the chains' lengths differ.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "orza_host/device.h"
#include "orza_host/interleaved.h"

namespace {

// Thread i follows `hops[i]` links of a permutation from slot i and writes where it ends and
// how many steps it took. Threads with i % 5 == 4 have nothing to do and write nothing.
struct ChainSteps {
  struct State {
    unsigned thread, at, left, steps;
  };
  static constexpr orza_host::StepAccess access = orza_host::StepAccess::kRead;

  unsigned count;
  const unsigned* links;
  const unsigned* hops;
  unsigned* ends;
  unsigned* step_counts;

  bool begin(State& state, unsigned i) const {
    if (i >= count || i % 5 == 4) return false;
    state = State{i, i, hops[i], 0};
    return true;
  }
  const void* next_address(const State& state) const { return links + state.at; }
  bool step(State& state) const {
    ++state.steps;
    if (state.left != 0) {
      state.at = links[state.at];
      --state.left;
      return true;
    }
    ends[state.thread] = state.at;
    step_counts[state.thread] = state.steps;
    return false;
  }
};

TEST(InterleavedRunner, RunsEveryThreadOnceToItsEnd) {
  const struct { unsigned count, block; } shapes[] = {{1, 1}, {7, 64}, {1000, 64}, {100003, 256}};
  for (const auto& shape : shapes) {
    std::vector<unsigned> links(shape.count), hops(shape.count);
    for (unsigned i = 0; i < shape.count; ++i) {
      links[i] = static_cast<unsigned>((i * 7919ull + 13) % shape.count);
      hops[i] = (i * 31) % 41;  // chains of 1 to 41 steps, ending out of order
    }
    std::vector<unsigned> ends(shape.count, ~0u), step_counts(shape.count, 0);
    const ChainSteps steps{shape.count, links.data(), hops.data(), ends.data(), step_counts.data()};
    const unsigned blocks = (shape.count + shape.block - 1) / shape.block;
    orza_host::launch("chains", dim3(blocks), dim3(shape.block),
                      [=] { orza_host::run_interleaved(steps); });
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    for (unsigned i = 0; i < shape.count; ++i) {
      unsigned at = i;
      for (unsigned k = 0; k < hops[i]; ++k) at = links[at];
      const bool idle = i % 5 == 4;
      ASSERT_EQ(ends[i], idle ? ~0u : at) << "thread " << i << " of " << shape.count;
      ASSERT_EQ(step_counts[i], idle ? 0u : hops[i] + 1);
    }
  }
}

// run_share hands each thread of the grid to the body once, by the linear index that kernels
// compute from the built-ins, whichever worker takes which blocks: grids small enough for the
// launching thread alone and large enough for the pool, one- and three-dimensional blocks, a
// two-dimensional grid.
TEST(ShareLoop, HandsEveryThreadItsLinearIndexOnce) {
  const struct {
    dim3 grid, block;
  } shapes[] = {{dim3(1), dim3(1)},
                {dim3(3), dim3(64)},
                {dim3(100, 7), dim3(64)},
                {dim3(5, 3, 2), dim3(4, 3, 2)},
                {dim3(200), dim3(8, 4, 2)}};
  for (const auto& shape : shapes) {
    const unsigned block_threads = shape.block.x * shape.block.y * shape.block.z;
    const unsigned count = shape.grid.x * shape.grid.y * shape.grid.z * block_threads;
    std::vector<unsigned> visits(count, 0);
    unsigned* const counts = visits.data();
    orza_host::launch("share", shape.grid, shape.block, [=] {
      orza_host::run_share([=](unsigned index) {
        std::atomic_ref<unsigned>(counts[index]).fetch_add(1, std::memory_order_relaxed);
      });
    });
    // The strict runtime queues work on the default stream.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (unsigned i = 0; i < count; ++i) {
      ASSERT_EQ(visits[i], 1u) << "index " << i << " of " << count;
    }
  }
}

}  // namespace
