// Generated workloads, timing and device facts for orza-hash.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orza_tool {

// `stored` and `absent` distinct keys (none is 0xFFFFFFFF, no key in both), in random order.
struct KeySets {
  std::vector<unsigned> stored;
  std::vector<unsigned> absent;
};
KeySets MakeKeySets(unsigned stored, unsigned absent, std::uint32_t seed);

// `count` queries: a `hit_fraction` share drawn from `stored`, the rest from `absent`, shuffled.
std::vector<unsigned> MakeQueries(const KeySets& keys, unsigned count, double hit_fraction,
                                  std::uint32_t seed);

// A batch of `count` keys (count >= keys.stored.size()) that holds every stored key at least
// once and random repeats of them, shuffled.
std::vector<unsigned> MakeRepeatedBatch(const KeySets& keys, unsigned count, std::uint32_t seed);

// Pseudo-random 32-bit values.
std::vector<unsigned> MakeValues(unsigned count, std::uint32_t seed);

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Bytes of device memory in use: this process's allocations on the host backend, the
// device's (every process's) on the cuda backend.
std::size_t DeviceBytesInUse();

// "host (2 threads)" or "cuda (device name, compute capability x.y)".
std::string BackendDescription();

}  // namespace orza_tool
