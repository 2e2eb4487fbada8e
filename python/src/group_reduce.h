// Per-group reductions over dense group ids: counts, sums (compensated as pandas sums them,
// float32 ones in float32, while the groups' accumulators fit in a core's cache, in one pass;
// beyond, a pass for each kind of accumulator, sums then plain float64, rounded for float32),
// integer sums wrapping modulo 2^64, minima and maxima, and the first row of each group. Rows are
// split among threads, each with accumulators of its own for every group, merged in row order
// at the end (so ties keep the earlier row's value).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orza_python {

// The kinds of value columns: NumPy's bool, integers and floats.
enum class ValueKind {
  kBool,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUInt8,
  kUInt16,
  kUInt32,
  kUInt64,
  kFloat32,
  kFloat64
};

// What one pass computes, each output one element per group (null: not asked). A float value
// that is NaN is skipped by all of them; `counts` counts the others. `minima` and `maxima` are
// of the values' own type; `int_sums` holds the wrapped sum of the values as int64 (or uint64).
struct GroupOutputs {
  std::int64_t* counts = nullptr;
  void* float_sums = nullptr;  // float32 for float32 values, else float64
  std::uint64_t* int_sums = nullptr;
  void* minima = nullptr;
  void* maxima = nullptr;
};

// Reduces `values` (null with kind ignored: counts of rows alone) by `codes` (each in
// 0 .. groups - 1; std::invalid_argument otherwise). Minima and maxima of groups without a
// present value are left at the type's largest or smallest value (+inf or -inf for floats).
void ReduceGroups(const std::int64_t* codes, std::size_t rows, std::size_t groups,
                  const void* values, ValueKind kind, const GroupOutputs& outputs);

// first[g]: the first row whose code is g, -1 for none.
void FirstRows(const std::int64_t* codes, std::size_t rows, std::size_t groups,
               std::int64_t* first);

}  // namespace orza_python
