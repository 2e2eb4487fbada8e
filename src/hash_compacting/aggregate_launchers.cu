#include <type_traits>

#include "common/error_check.h"
#include "hash_compacting/aggregate_kernels.cuh"
#include "hash_compacting/aggregate_launchers.h"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"

namespace Kesto::CuckooHashing {

void LaunchAggregateClear(unsigned groups, unsigned long long* records, unsigned stride,
                          const RecordIdentity& identity) {
  LaunchOverItems(groups, "Clearing the aggregates failed.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(hash_aggregate_clear, grid, block, groups, records, stride, identity);
  });
}

template <unsigned N, class Key, class Value>
void LaunchAggregate(unsigned n_rows, const Key* keys, const Value* values, ProbeView<N, Key> table,
                     unsigned long long* records, AggregateLayout layout) {
  LaunchOverItems(n_rows, "Aggregation failed.\n", [&](dim3 grid, dim3 block) {
    if constexpr (std::is_same_v<Value, long long>) {
      ORZA_LAUNCH_FOR_N_KEY(hash_aggregate_signed, N, Key, grid, block, table, n_rows, keys, values,
                            records, layout);
    } else if constexpr (std::is_same_v<Value, unsigned long long>) {
      ORZA_LAUNCH_FOR_N_KEY(hash_aggregate_unsigned, N, Key, grid, block, table, n_rows, keys,
                            values, records, layout);
    } else {
      ORZA_LAUNCH_FOR_N_KEY(hash_aggregate_float, N, Key, grid, block, table, n_rows, keys, values,
                            records, layout);
    }
  });
}

void LaunchAggregateWriteOut(unsigned groups, const unsigned long long* records,
                             const AggregateLayout& layout, const AggregateWords& out) {
  LaunchOverItems(groups, "Writing the aggregates failed.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(hash_aggregate_write_out, grid, block, groups, records, layout, out);
  });
}

#define ORZA_INSTANTIATE_AGGREGATE_FOR(N, Key, Value)                                  \
  template void LaunchAggregate<N, Key, Value>(unsigned, const Key*, const Value*,     \
                                               ProbeView<N, Key>, unsigned long long*, \
                                               AggregateLayout);
#define ORZA_INSTANTIATE_AGGREGATE_FOR_KEY(N, Key)           \
  ORZA_INSTANTIATE_AGGREGATE_FOR(N, Key, long long)          \
  ORZA_INSTANTIATE_AGGREGATE_FOR(N, Key, unsigned long long) \
  ORZA_INSTANTIATE_AGGREGATE_FOR(N, Key, double)
#define ORZA_INSTANTIATE_AGGREGATE_LAUNCHERS(N)   \
  ORZA_INSTANTIATE_AGGREGATE_FOR_KEY(N, unsigned) \
  ORZA_INSTANTIATE_AGGREGATE_FOR_KEY(N, unsigned long long)
ORZA_FOR_EACH_FUNCTION_COUNT(ORZA_INSTANTIATE_AGGREGATE_LAUNCHERS)

}  // namespace Kesto::CuckooHashing
