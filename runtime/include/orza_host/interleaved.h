// Latency hiding for kernels whose threads make chains of dependent memory accesses. A GPU
// hides each thread's cache miss behind other warps; here a worker keeps a group of threads of
// its share in flight, prefetching the address each one touches next and stepping them in
// turn, so that their misses overlap instead of adding up.
#pragma once

#include "orza_host/device.h"

namespace orza_host {

// Threads a worker keeps in flight. Measured on the cuckoo build and lookups at 16M keys: 16
// leaves misses exposed, 64 gains nothing over 32 and needs twice the state.
inline constexpr unsigned kInterleavedThreads = 32;

// What a step does at the address it touches: read it, or exchange it (the prefetch then asks
// for the line in a writable state).
enum class StepAccess { kRead, kExchange };

// Runs `steps` for the calling thread and for the rest of the calling worker's share of the
// launch. Steps is a kernel's per-thread work cut at its dependent accesses:
//   struct State;                                  what a thread carries between steps
//   static constexpr StepAccess access;
//   bool begin(State&, unsigned index) const;      the start of the thread of linear index
//                                                  `index` (see ShareThreads); false: nothing
//                                                  to do
//   const void* next_address(const State&) const;  what the thread's next step touches
//   bool step(State&) const;                       one access; false once the thread is done
template <class Steps>
void run_interleaved(const Steps& steps) {
  using State = typename Steps::State;
  constexpr int kWrite = Steps::access == StepAccess::kExchange ? 1 : 0;
  State states[kInterleavedThreads];
  ShareThreads threads;
  // Begins the share's next threads until one has work.
  auto begin_next = [&](State& state) {
    unsigned index;
    while (threads.next(index)) {
      if (steps.begin(state, index)) {
        __builtin_prefetch(steps.next_address(state), kWrite, 3);
        return true;
      }
    }
    return false;
  };

  unsigned live = 0;
  while (live < kInterleavedThreads && begin_next(states[live])) ++live;
  while (live != 0) {
    for (unsigned j = 0; j < live;) {
      if (steps.step(states[j])) {
        __builtin_prefetch(steps.next_address(states[j]), kWrite, 3);
        ++j;
      } else if (begin_next(states[j])) {
        ++j;
      } else {
        // The share is done: the last chain takes this place and steps in this round.
        states[j] = states[--live];
      }
    }
  }
  share_taken = true;
}

}  // namespace orza_host
