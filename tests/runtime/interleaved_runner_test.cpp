// The runner that takes a worker's whole share of a launch as interleaved chains must run every
// thread of the grid exactly once, each to its own end, however the chains' lengths differ.
#include <gtest/gtest.h>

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

}  // namespace
