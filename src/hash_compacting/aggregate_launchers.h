// Host launchers of the reduce by key over a compacting table's final slots (see
// aggregate_kernels.cuh), on the default stream: the records cleared, the pass (for N = 2..5,
// both key widths and the three value types), the records written out.
#pragma once

#include "hash_compacting/aggregate_arrays.h"
#include "hash_table/lookup_probe.cuh"

namespace Kesto::CuckooHashing {

void LaunchAggregateClear(unsigned groups, unsigned long long* records, unsigned stride,
                          const RecordIdentity& identity);

template <unsigned N, class Key, class Value>
void LaunchAggregate(unsigned n_rows, const Key* keys, const Value* values, ProbeView<N, Key> table,
                     unsigned long long* records, AggregateLayout layout);

void LaunchAggregateWriteOut(unsigned groups, const unsigned long long* records,
                             const AggregateLayout& layout, const AggregateWords& out);

}  // namespace Kesto::CuckooHashing
