// Hash constants of every function count for kernel tests that build slot arrays by hand, and
// the views the launchers take, made the way a table makes them.
#pragma once

#include <random>

#include "hash_functions/function_count.h"
#include "hash_table/cuckoo_device.cuh"

namespace orza_test {

struct TestConstants {
  Kesto::CuckooHashing::Functions<2> f2{};
  Kesto::CuckooHashing::Functions<3> f3{};
  Kesto::CuckooHashing::Functions<4> f4{};
  Kesto::CuckooHashing::Functions<5> f5{};
  uint2 stash{};

  // Random constants of every count; odd x constants, as the draws never give x = 0.
  void draw(unsigned seed) {
    std::mt19937 random(seed);
    auto fill = [&](uint2* pairs, unsigned n) {
      for (unsigned i = 0; i < n; ++i)
        pairs[i] = uint2{static_cast<unsigned>(random()) | 1u, static_cast<unsigned>(random())};
    };
    fill(f2.pairs, 2);
    fill(f3.pairs, 3);
    fill(f4.pairs, 4);
    fill(f5.pairs, 5);
    stash = uint2{static_cast<unsigned>(random()), static_cast<unsigned>(random())};
  }

  template <unsigned N>
  const Kesto::CuckooHashing::Functions<N>& functions() const {
    if constexpr (N == 2) return f2;
    if constexpr (N == 3) return f3;
    if constexpr (N == 4) return f4;
    if constexpr (N == 5) return f5;
  }

  // body(view) for N functions over `slots` of `size` main-table slots.
  template <class Slot, class Body>
  void with_view(unsigned N, Slot* slots, unsigned size, unsigned stash_count, Body body) const {
    Kesto::CuckooHashing::WithFunctionCount(N, [&](auto count) {
      constexpr unsigned M = decltype(count)::value;
      body(Kesto::CuckooHashing::CuckooView<M, Slot>{slots, size, functions<M>(), stash,
                                                     stash_count});
    });
  }
};

}  // namespace orza_test
