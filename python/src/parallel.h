// Passes over host arrays split among threads: one chunk per thread for large arrays, the
// calling thread alone for small ones (a thread costs more than a small pass).
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace orza_python {

// Below this many elements a pass runs on the calling thread alone.
inline constexpr std::size_t kParallelThreshold = std::size_t{1} << 18;
inline constexpr std::size_t kMaxThreads = 16;

// Runs body(begin, end, chunk) over `count` elements in one chunk per thread (chunk < kMaxThreads).
template <class Body>
void ForEachChunk(std::size_t count, Body body) {
  const std::size_t threads =
      count < kParallelThreshold
          ? 1
          : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
  if (threads == 1) {
    body(std::size_t{0}, count, std::size_t{0});
    return;
  }
  const std::size_t step = (count + threads - 1) / threads;
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (std::size_t chunk = 1; chunk < threads; ++chunk) {
    const std::size_t begin = std::min(count, chunk * step);
    const std::size_t end = std::min(count, begin + step);
    workers.emplace_back(body, begin, end, chunk);
  }
  body(std::size_t{0}, std::min(count, step), std::size_t{0});
  for (std::thread& worker : workers) worker.join();
}

}  // namespace orza_python
