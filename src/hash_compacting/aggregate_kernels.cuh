// Reduce by key over a built compacting table: each row's key is probed for its dense index, and
// its value is applied to that index's accumulators (count, sum, minimum, maximum, float64 sum)
// with device atomics, in the probe's last step. Rows whose key the table does not hold apply
// nothing. Float64 values that are NaN apply nothing either (they are missing values).
#pragma once

#include <type_traits>
#if !ORZA_BACKEND_CUDA
#include <bit>
#endif

#include "hash_compacting/aggregate_arrays.h"
#include "hash_table/cuckoo_kernels.cuh"

namespace Kesto::CuckooHashing {

// The bits of a float64 and back, on either backend.
__device__ __forceinline__ unsigned long long bits_of(double value) {
#if ORZA_BACKEND_CUDA
  return static_cast<unsigned long long>(__double_as_longlong(value));
#else
  return std::bit_cast<unsigned long long>(value);
#endif
}
__device__ __forceinline__ double double_of(unsigned long long bits) {
#if ORZA_BACKEND_CUDA
  return __longlong_as_double(static_cast<long long>(bits));
#else
  return std::bit_cast<double>(bits);
#endif
}

// Replaces *address by `value` while `value` is better (smaller for a minimum): integers through
// the device's 64-bit minimum and maximum, float64 through a compare-and-swap of its bits. The
// word is read first, so that the many rows of a small group that cannot improve it do not take
// its cache line (or memory transaction) for writing.
template <bool kMinimum, class Value>
__device__ __forceinline__ void apply_extreme(Value* address, Value value) {
  if constexpr (std::is_same_v<Value, double>) {
    auto* const word = reinterpret_cast<unsigned long long*>(address);
    unsigned long long old_bits = racy_load(word);
    while (kMinimum ? value < double_of(old_bits) : value > double_of(old_bits)) {
      const unsigned long long seen = atomicCAS(word, old_bits, bits_of(value));
      if (seen == old_bits) return;
      old_bits = seen;
    }
  } else {
    const Value old = racy_load(address);
    if (kMinimum ? !(value < old) : !(value > old)) return;
    if constexpr (kMinimum) {
      atomicMin(address, value);
    } else {
      atomicMax(address, value);
    }
  }
}

template <class Value>
__device__ __forceinline__ void apply_value(const AggregateArraysOf<Value>& out, unsigned index,
                                            Value value) {
  if constexpr (std::is_same_v<Value, double>) {
    if (value != value) return;  // NaN: a missing value
  }
  if (out.counts != nullptr) atomicAdd(out.counts + index, 1ull);
  if (out.sums != nullptr) {
    if constexpr (std::is_same_v<Value, double>) {
      atomicAdd(out.sums + index, value);
    } else {
      // Two's complement: the sum of int64 and of uint64 values wraps to the same bits.
      atomicAdd(reinterpret_cast<unsigned long long*>(out.sums + index),
                static_cast<unsigned long long>(value));
    }
  }
  if (out.float_sums != nullptr) atomicAdd(out.float_sums + index, static_cast<double>(value));
  if (out.minima != nullptr) apply_extreme<true>(out.minima + index, value);
  if (out.maxima != nullptr) apply_extreme<false>(out.maxima + index, value);
}

// The compacting lookup of each row's key (reading on past empty slots), then its value applied.
template <unsigned N, class Key, class Value>
struct AggregateSteps {
  struct State {
    LookupProbe<N, EmptySlot::kReadOn, Key> probe;
    unsigned row;
  };
  static constexpr StepAccess access = StepAccess::kRead;
  static constexpr unsigned max_steps = LookupProbe<N, EmptySlot::kReadOn, Key>::max_reads;

  ProbeView<N, Key> table;
  unsigned n_rows;
  const Key* keys;
  const Value* values;
  AggregateArraysOf<Value> out;

  __device__ __forceinline__ bool begin(State& state, const unsigned i) const {
    if (i >= n_rows) return false;
    const Key key = keys[i];
    if (key == SlotFormat<Key>::kEmptyKey) return false;  // never stored
    state.row = i;
    state.probe.begin(table, key);
    return true;
  }
  __device__ __forceinline__ const void* next_address(const State& state) const {
    return state.probe.next_slot(table);
  }
  __device__ __forceinline__ bool step(State& state) const {
    if (state.probe.step(table, PlainRead{})) return true;
    if (state.probe.found()) apply_value(out, state.probe.value(), values[state.row]);
    return false;
  }
};

// One entry per value type, so that each is its own kernel (and its own line of the resource
// check).
template <unsigned N, class Key>
__global__ void hash_aggregate_signed(const ProbeView<N, Key> table, const unsigned n_rows,
                                      const Key* keys, const long long* values,
                                      const AggregateArraysOf<long long> out) {
  run_steps(AggregateSteps<N, Key, long long>{table, n_rows, keys, values, out});
}
template <unsigned N, class Key>
__global__ void hash_aggregate_unsigned(const ProbeView<N, Key> table, const unsigned n_rows,
                                        const Key* keys, const unsigned long long* values,
                                        const AggregateArraysOf<unsigned long long> out) {
  run_steps(AggregateSteps<N, Key, unsigned long long>{table, n_rows, keys, values, out});
}
template <unsigned N, class Key>
__global__ void hash_aggregate_float(const ProbeView<N, Key> table, const unsigned n_rows,
                                     const Key* keys, const double* values,
                                     const AggregateArraysOf<double> out) {
  run_steps(AggregateSteps<N, Key, double>{table, n_rows, keys, values, out});
}

}  // namespace Kesto::CuckooHashing
