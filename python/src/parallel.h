// Passes over host arrays split among threads: one chunk per thread for large arrays, the
// calling thread alone for small ones (a thread costs more than a small pass). The threads are
// the cores the process may run on (taskset, cgroup cpusets), not the machine's; a thread that
// cannot be started (an address-space or thread limit) leaves its chunk to the calling thread.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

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

// Runs body(begin, end, chunk) over `count` elements in one chunk per thread (chunk < kMaxThreads).
template <class Body>
void ForEachChunk(std::size_t count, Body body) {
  const std::size_t threads =
      count < kParallelThreshold ? 1 : std::clamp<std::size_t>(UsableCores(), 1, kMaxThreads);
  if (threads == 1) {
    body(std::size_t{0}, count, std::size_t{0});
    return;
  }
  const std::size_t step = (count + threads - 1) / threads;
  const auto run_chunk = [&](std::size_t chunk) {
    const std::size_t begin = std::min(count, chunk * step);
    body(begin, std::min(count, begin + step), chunk);
  };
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
}

}  // namespace orza_python
