// Host launcher of the reduce by key over a compacting table's final slots (see
// aggregate_kernels.cuh), for N = 2..5, both key widths and the three value types, on the
// default stream.
#pragma once

#include "hash_compacting/aggregate_arrays.h"
#include "hash_table/lookup_probe.cuh"

namespace Kesto::CuckooHashing {

template <unsigned N, class Key, class Value>
void LaunchAggregate(unsigned n_rows, const Key* keys, const Value* values, ProbeView<N, Key> table,
                     AggregateArraysOf<Value> out);

}  // namespace Kesto::CuckooHashing
