// Passes over host arrays split among threads: one chunk per thread for large arrays, the
// calling thread alone for small ones (a thread costs more than a small pass). The threads are
// the cores the process may run on (taskset, cgroup cpusets), not the machine's; a thread that
// cannot be started (an address-space or thread limit) leaves its chunk to the calling thread.
// A pass in an interruptible call stops between pieces once the call is cancelled.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

#include "interrupts.h"

namespace orza_python {

// Below this many elements a pass runs on the calling thread alone.
inline constexpr std::size_t kParallelThreshold = std::size_t{1} << 18;
inline constexpr std::size_t kMaxThreads = 16;

// The cores this process may run on.
inline std::size_t UsableCores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Elements of one piece: a cancellation of the call (interrupts.h) is seen between pieces,
// some milliseconds apart.
inline constexpr std::size_t kPieceElements = std::size_t{1} << 21;

// The threads a pass over `count` elements runs on, at most `max_threads`.
inline std::size_t ChunkThreads(std::size_t count, std::size_t max_threads = kMaxThreads) {
  if (count < kParallelThreshold) return 1;
  return std::clamp<std::size_t>(UsableCores(), 1,
                                 std::clamp<std::size_t>(max_threads, 1, kMaxThreads));
}

// Runs body(begin, end, chunk) over `count` elements in one chunk per thread (chunk <
// ChunkThreads(count, max_threads)), each chunk in pieces; a chunk may so be given to `body` in
// several calls, in order. Throws CallCancelled, once every thread has stopped, when the
// interruptible call it runs in was cancelled.
template <class Body>
void ForEachChunk(std::size_t count, Body body, std::size_t max_threads = kMaxThreads) {
  const std::atomic<bool>* const cancel = CancelFlag();
  const std::size_t threads = ChunkThreads(count, max_threads);
  const std::size_t step = (count + threads - 1) / threads;
  const auto run_chunk = [&](std::size_t chunk) {
    const std::size_t begin = std::min(count, chunk * step);
    const std::size_t end = std::min(count, begin + step);
    for (std::size_t piece = begin; piece < end && !Cancelled(cancel); piece += kPieceElements) {
      body(piece, std::min(end, piece + kPieceElements), chunk);
    }
  };
  if (threads == 1) {
    run_chunk(0);
    if (Cancelled(cancel)) throw CallCancelled{};
    return;
  }
  // Joined on every way out: a thread left joinable would end the process.
  struct Workers {
    std::vector<std::thread> threads;
    ~Workers() {
      for (std::thread& thread : threads) thread.join();
    }
  } workers;
  std::size_t started = 1;
  try {
    workers.threads.reserve(threads - 1);
    for (; started < threads; ++started) workers.threads.emplace_back(run_chunk, started);
  } catch (const std::exception&) {
    // No thread to be had (std::system_error, or std::bad_alloc for the list): the chunks from
    // `started` on run below.
  }
  run_chunk(0);
  for (std::size_t chunk = started; chunk < threads; ++chunk) run_chunk(chunk);
  for (std::thread& thread : workers.threads) thread.join();
  workers.threads.clear();
  if (Cancelled(cancel)) throw CallCancelled{};
}

}  // namespace orza_python
