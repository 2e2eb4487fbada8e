// The per-group accumulators of a reduce by key: one element per dense index of a compacting
// table, each array optional (null: not computed).
#pragma once

namespace Kesto::CuckooHashing {

template <class Value>
struct AggregateArraysOf {
  unsigned long long* counts;  // values applied
  Value* sums;                 // in the value type; integer sums wrap modulo 2^64
  Value* minima;
  Value* maxima;
  double* float_sums;  // the values as float64, summed (what a mean of integers needs)
};

}  // namespace Kesto::CuckooHashing
