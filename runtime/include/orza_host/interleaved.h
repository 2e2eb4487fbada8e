// Latency hiding for kernels whose threads make chains of dependent memory accesses. A GPU
// hides each thread's cache miss behind other warps; here a worker keeps a group of threads of
// its share in flight, prefetching the address each one touches next and stepping them in
// turn, so that their misses overlap instead of adding up.
#pragma once

#include <cstddef>

#include "orza_host/device.h"

namespace orza_host {

// Threads a worker keeps in flight. Measured on the cuckoo build and lookups at 16M keys: 16
// leaves misses exposed, 64 gains nothing over 32 and needs twice the state.
inline constexpr unsigned kInterleavedThreads = 32;
// Threads begun ahead of their turn when a worker runs them one after another.
inline constexpr unsigned kInTurnLookahead = 16;

// What a step does at the address it touches: read it, or exchange it (the prefetch then asks
// for the line in a writable state).
enum class StepAccess { kRead, kExchange };

// The bytes of data a worker's cache holds without misses (its core's L2), measured once.
ORZA_HOST_API std::size_t worker_cache_bytes();

// Runs `steps` for the calling thread and for the rest of the calling worker's share of the
// launch, interleaved. Steps is a kernel's per-thread work cut at its dependent accesses:
//   struct State;                                  what a thread carries between steps
//   static constexpr StepAccess access;
//   std::size_t touched_bytes() const;             the data its steps range over
//   bool begin(State&) const;                      the thread's start; false: nothing to do
//   const void* next_address(const State&) const;  what the thread's next step touches
//   bool step(State&) const;                       one access; false once the thread is done
template <class Steps>
void run_interleaved(const Steps& steps) {
  using State = typename Steps::State;
  constexpr int kWrite = Steps::access == StepAccess::kExchange ? 1 : 0;
  State states[kInterleavedThreads];
  bool share_left = true;
  // Begins threads, the current one first when `current`, until one has work.
  auto begin_next = [&](State& state, bool current) {
    for (;;) {
      if (!current && !(share_left && (share_left = next_thread()))) return false;
      current = false;
      if (steps.begin(state)) {
        __builtin_prefetch(steps.next_address(state), kWrite, 3);
        return true;
      }
    }
  };

  unsigned live = 0;
  bool current = true;
  while (live < kInterleavedThreads && begin_next(states[live], current)) {
    ++live;
    current = false;
  }
  while (live != 0) {
    for (unsigned j = 0; j < live;) {
      if (steps.step(states[j])) {
        __builtin_prefetch(steps.next_address(states[j]), kWrite, 3);
        ++j;
      } else if (begin_next(states[j], false)) {
        ++j;
      } else {
        // The share is done: the last chain takes this place and steps in this round.
        states[j] = states[--live];
      }
    }
  }
  share_taken = true;
}

// The same share, each thread run to its end before the next begins. Threads are begun
// kInTurnLookahead ahead of their turn with their first address prefetched, so that a thread
// whose data has left the cache still finds its first line on the way.
template <class Steps>
void run_in_turn(const Steps& steps) {
  using State = typename Steps::State;
  constexpr int kWrite = Steps::access == StepAccess::kExchange ? 1 : 0;
  State ring[kInTurnLookahead];
  unsigned begun = 0;  // threads in the ring, the oldest at `oldest`
  unsigned oldest = 0;
  bool current = true;
  bool share_left = true;
  for (;;) {
    while (begun < kInTurnLookahead && share_left) {
      if (!current) share_left = next_thread();
      current = false;
      if (!share_left) break;
      State& state = ring[(oldest + begun) % kInTurnLookahead];
      if (steps.begin(state)) {
        __builtin_prefetch(steps.next_address(state), kWrite, 3);
        ++begun;
      }
    }
    if (begun == 0) break;
    State& state = ring[oldest];
    while (steps.step(state)) {
    }
    oldest = (oldest + 1) % kInTurnLookahead;
    --begun;
  }
  share_taken = true;
}

// Interleaving hides misses, and costs bookkeeping on every step. When all that a read's steps
// touch stays in the worker's cache there is no miss to hide: measured on multivalue lookups in
// a table of 100K keys (1.8 MB), threads in turn answer 10 to 25% faster; on basic lookups at
// 10 MB, interleaved ones twice as fast. Exchange chains interleave at every size: the
// measurement showed no gain for them.
template <class Steps>
void run_steps_of_share(const Steps& steps) {
  if (Steps::access == StepAccess::kRead && steps.touched_bytes() <= worker_cache_bytes()) {
    run_in_turn(steps);
  } else {
    run_interleaved(steps);
  }
}

}  // namespace orza_host
