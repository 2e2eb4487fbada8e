// Reduce by key over a built compacting table: each row's key is probed for its dense index, and
// its value is applied to that index's record of accumulators (count, sum, minimum, maximum,
// float64 sum) with device atomics, in a step after the probe's last; the records are cleared
// before and written out to the caller's arrays after. Rows whose key the table does not hold apply
// nothing. Float64 values that are NaN apply nothing either (they are missing values).
#pragma once

#include <bit>
#include <cstddef>
#include <type_traits>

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

// Applies one value to a group's record.
template <class Value>
__device__ __forceinline__ void apply_value(unsigned long long* record, const AggregateLayout& at,
                                            Value value) {
  constexpr unsigned kNoWord = AggregateLayout::kNoWord;
  if constexpr (std::is_same_v<Value, double>) {
    if (value != value) return;  // NaN: a missing value
  }
  if (at.count != kNoWord) atomicAdd(record + at.count, 1ull);
  if (at.sum != kNoWord) {
    if constexpr (std::is_same_v<Value, double>) {
      atomicAdd(reinterpret_cast<double*>(record + at.sum), value);
    } else {
      // Two's complement: the sum of int64 and of uint64 values wraps to the same bits.
      atomicAdd(record + at.sum, static_cast<unsigned long long>(value));
    }
  }
  if (at.float_sum != kNoWord) {
    atomicAdd(reinterpret_cast<double*>(record + at.float_sum), static_cast<double>(value));
  }
  if (at.minimum != kNoWord)
    apply_extreme<true>(reinterpret_cast<Value*>(record + at.minimum), value);
  if (at.maximum != kNoWord)
    apply_extreme<false>(reinterpret_cast<Value*>(record + at.maximum), value);
}

// The compacting lookup of each row's key (reading on past empty slots), then one more step at
// the key's record, which applies the row's value (on the host the record is prefetched like a
// slot).
template <unsigned N, class Key, class Value>
struct AggregateSteps {
  struct State {
    LookupProbe<N, EmptySlot::kReadOn, Key> probe;
    unsigned row;
    unsigned long long* record;  // null while the probe runs
  };
  static constexpr StepAccess access = StepAccess::kRead;
  static constexpr unsigned max_steps = LookupProbe<N, EmptySlot::kReadOn, Key>::max_reads + 1;

  ProbeView<N, Key> table;
  unsigned n_rows;
  const Key* keys;
  const Value* values;
  unsigned long long* records;
  AggregateLayout layout;

  __device__ __forceinline__ bool begin(State& state, const unsigned i) const {
    if (i >= n_rows) return false;
    const Key key = keys[i];
    if (key == SlotFormat<Key>::kEmptyKey) return false;  // never stored
    state.row = i;
    state.record = nullptr;
    state.probe.begin(table, key);
    return true;
  }
  __device__ __forceinline__ const void* next_address(const State& state) const {
    if (state.record != nullptr) return state.record;
    return state.probe.next_slot(table);
  }
  __device__ __forceinline__ bool step(State& state) const {
    if (state.record != nullptr) {
      apply_value(state.record, layout, values[state.row]);
      return false;
    }
    if (state.probe.step(table, PlainRead{})) return true;
    if (!state.probe.found()) return false;
    state.record = records + std::size_t{state.probe.value()} * layout.stride;
    return true;
  }
};

// Sets every word of `groups` records to its position's identity.
__global__ void hash_aggregate_clear(const unsigned groups, unsigned long long* records,
                                     const unsigned stride, const RecordIdentity identity) {
  run_per_item([=](unsigned g) {
    if (g >= groups) return;
    unsigned long long* const record = records + std::size_t{g} * stride;
    // A bound known at compile time: the identities are indexed statically and stay in
    // registers (a loop to `stride` would put them in a stack frame).
    ORZA_UNROLL
    for (unsigned w = 0; w < 5; ++w) {
      if (w < stride) record[w] = identity.words[w];
    }
  });
}

// Each group's record, written out to the caller's arrays.
__global__ void hash_aggregate_write_out(const unsigned groups, const unsigned long long* records,
                                         const AggregateLayout at, const AggregateWords out) {
  run_per_item([=](unsigned g) {
    if (g >= groups) return;
    const unsigned long long* record = records + std::size_t{g} * at.stride;
    if (out.counts != nullptr) out.counts[g] = record[at.count];
    if (out.sums != nullptr) out.sums[g] = record[at.sum];
    if (out.minima != nullptr) out.minima[g] = record[at.minimum];
    if (out.maxima != nullptr) out.maxima[g] = record[at.maximum];
    if (out.float_sums != nullptr) out.float_sums[g] = record[at.float_sum];
  });
}

// One entry per value type, so that each is its own kernel (and its own line of the resource
// check).
template <unsigned N, class Key>
__global__ void hash_aggregate_signed(const ProbeView<N, Key> table, const unsigned n_rows,
                                      const Key* keys, const long long* values,
                                      unsigned long long* records, const AggregateLayout layout) {
  run_steps(AggregateSteps<N, Key, long long>{table, n_rows, keys, values, records, layout});
}
template <unsigned N, class Key>
__global__ void hash_aggregate_unsigned(const ProbeView<N, Key> table, const unsigned n_rows,
                                        const Key* keys, const unsigned long long* values,
                                        unsigned long long* records, const AggregateLayout layout) {
  run_steps(
      AggregateSteps<N, Key, unsigned long long>{table, n_rows, keys, values, records, layout});
}
template <unsigned N, class Key>
__global__ void hash_aggregate_float(const ProbeView<N, Key> table, const unsigned n_rows,
                                     const Key* keys, const double* values,
                                     unsigned long long* records, const AggregateLayout layout) {
  run_steps(AggregateSteps<N, Key, double>{table, n_rows, keys, values, records, layout});
}

}  // namespace Kesto::CuckooHashing
