// The per-group accumulators of a reduce by key: one element per dense index of a compacting
// table, each array optional (null: not computed); and the records the aggregation pass works
// in, one per group, which hold a group's accumulators side by side.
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

// Where each accumulator lies in a group's record of `stride` 64-bit words: a word index, or
// kNoWord for one that is not computed. A row then touches one record (one cache line, or two
// when a record of five words straddles one) instead of one line per accumulator.
struct AggregateLayout {
  static constexpr unsigned kNoWord = 0xFFFFFFFFu;
  unsigned stride;
  unsigned count;
  unsigned sum;
  unsigned minimum;
  unsigned maximum;
  unsigned float_sum;
};

// The identities of a record's words, by position (stride words at most).
struct RecordIdentity {
  unsigned long long words[5];
};

// The caller's arrays, as words (each may be null).
struct AggregateWords {
  unsigned long long* counts;
  unsigned long long* sums;
  unsigned long long* minima;
  unsigned long long* maxima;
  unsigned long long* float_sums;
};

}  // namespace Kesto::CuckooHashing
