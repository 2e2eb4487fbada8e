#include <type_traits>

#include "common/error_check.h"
#include "hash_compacting/aggregate_kernels.cuh"
#include "hash_compacting/aggregate_launchers.h"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"

namespace Kesto::CuckooHashing {

template <unsigned N, class Key, class Value>
void LaunchAggregate(unsigned n_rows, const Key* keys, const Value* values, ProbeView<N, Key> table,
                     AggregateArraysOf<Value> out) {
  LaunchOverItems(n_rows, "Aggregation failed.\n", [&](dim3 grid, dim3 block) {
    if constexpr (std::is_same_v<Value, long long>) {
      ORZA_LAUNCH_FOR_N_KEY(hash_aggregate_signed, N, Key, grid, block, table, n_rows, keys, values,
                            out);
    } else if constexpr (std::is_same_v<Value, unsigned long long>) {
      ORZA_LAUNCH_FOR_N_KEY(hash_aggregate_unsigned, N, Key, grid, block, table, n_rows, keys,
                            values, out);
    } else {
      ORZA_LAUNCH_FOR_N_KEY(hash_aggregate_float, N, Key, grid, block, table, n_rows, keys, values,
                            out);
    }
  });
}

#define ORZA_INSTANTIATE_AGGREGATE_FOR(N, Key, Value)                              \
  template void LaunchAggregate<N, Key, Value>(unsigned, const Key*, const Value*, \
                                               ProbeView<N, Key>, AggregateArraysOf<Value>);
#define ORZA_INSTANTIATE_AGGREGATE_FOR_KEY(N, Key)           \
  ORZA_INSTANTIATE_AGGREGATE_FOR(N, Key, long long)          \
  ORZA_INSTANTIATE_AGGREGATE_FOR(N, Key, unsigned long long) \
  ORZA_INSTANTIATE_AGGREGATE_FOR(N, Key, double)
#define ORZA_INSTANTIATE_AGGREGATE_LAUNCHERS(N)   \
  ORZA_INSTANTIATE_AGGREGATE_FOR_KEY(N, unsigned) \
  ORZA_INSTANTIATE_AGGREGATE_FOR_KEY(N, unsigned long long)
ORZA_FOR_EACH_FUNCTION_COUNT(ORZA_INSTANTIATE_AGGREGATE_LAUNCHERS)

}  // namespace Kesto::CuckooHashing
