/*
 * Exposes the grouped reductions to Python, turning arrays into the raw pointers and the ValueKind
 * that ReduceGroups and FirstRows take. group_reduce checks lengths and dtypes first and only then
 * hands the pointers to Interruptible, so a call refused here has written to no output. Arrays
 * must be one-dimensional, C-contiguous and in CPU memory, which the parameter types demand.
 * Results land in arrays that the caller allocated; neither function returns anything.
 */
#include "group_reduce_module.h"

#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include <cstdint>
#include <optional>
#include <string>

#include "group_reduce.h"
#include "interrupts.h"

namespace nb = nanobind;

namespace orza_python {

namespace {

using Codes = nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Column = nb::ndarray<nb::ro, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Output = nb::ndarray<nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// Matches code and width exactly and converts nothing: Int with 16 bits gives kInt16, while
// float16 or complex values fall through to the type_error.
ValueKind KindOf(const nb::dlpack::dtype& type) {
  const auto code = static_cast<nb::dlpack::dtype_code>(type.code);
  if (type.lanes == 1) {
    if (code == nb::dlpack::dtype_code::Bool && type.bits == 8) return ValueKind::kBool;
    if (code == nb::dlpack::dtype_code::Float) {
      if (type.bits == 32) return ValueKind::kFloat32;
      if (type.bits == 64) return ValueKind::kFloat64;
    }
    const bool is_int = code == nb::dlpack::dtype_code::Int;
    if (is_int || code == nb::dlpack::dtype_code::UInt) {
      switch (type.bits) {
        case 8:
          return is_int ? ValueKind::kInt8 : ValueKind::kUInt8;
        case 16:
          return is_int ? ValueKind::kInt16 : ValueKind::kUInt16;
        case 32:
          return is_int ? ValueKind::kInt32 : ValueKind::kUInt32;
        case 64:
          return is_int ? ValueKind::kInt64 : ValueKind::kUInt64;
        default:
          break;
      }
    }
  }
  throw nb::type_error("orza_hash: group_reduce takes bool, integer, float32 or float64 values");
}

// Compares all three fields, since width alone would let int64 pass for float64.
bool SameType(const nb::dlpack::dtype& a, const nb::dlpack::dtype& b) {
  return a.code == b.code && a.bits == b.bits && a.lanes == b.lanes;
}

// The data of an output of one element per group, of `type` (any 8-byte integer with
// `any_int64`); null when not given.
void* OutputData(const std::optional<Output>& output, std::size_t groups,
                 const nb::dlpack::dtype& type, bool any_int64, const char* name) {
  // A missing output becomes null, which ReduceGroups takes as not asked for.
  if (!output) return nullptr;
  const nb::dlpack::dtype have = output->dtype();
  const bool int64 = (have.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Int) ||
                      have.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::UInt)) &&
                     have.bits == 64 && have.lanes == 1;
  // With any_int64 the signedness is ignored, because a sum that wraps modulo 2^64 has the same
  // bits as int64 and as uint64. The width still counts: int8 values need a 64-bit sum array too.
  if (any_int64 ? !int64 : !SameType(have, type)) {
    throw nb::type_error(
        (std::string("orza_hash: group_reduce's ") + name + " has the wrong dtype").c_str());
  }
  // ReduceGroups sees only a pointer and writes one element per group, so a shorter array would be
  // overrun. A longer one is refused as well.
  if (output->shape(0) != groups) {
    throw nb::value_error(
        (std::string("orza_hash: group_reduce's ") + name + " must have one element per group")
            .c_str());
  }
  return output->data();
}

}  // namespace

void BindGroupReduce(nb::module_& m) {
  m.def(
      "group_reduce",
      [](Codes codes, std::size_t groups, std::optional<Column> values, Output counts,
         std::optional<Output> float_sums, std::optional<Output> int_sums,
         std::optional<Output> minima, std::optional<Output> maxima) {
        const std::size_t rows = codes.shape(0);
        GroupOutputs outputs;
        outputs.counts = static_cast<std::int64_t*>(
            OutputData(counts, groups, nb::dtype<std::int64_t>(), false, "counts"));
        // Only a placeholder: the kind is ignored while data is null.
        ValueKind kind = ValueKind::kInt64;
        const void* data = nullptr;
        if (values) {
          // One row count serves both arrays, so fewer values than codes would be read past their
          // end.
          if (values->shape(0) != rows) {
            throw nb::value_error("orza_hash: group_reduce takes one value per code");
          }
          kind = KindOf(values->dtype());
          data = values->data();
          const nb::dlpack::dtype type = values->dtype();
          // Integer and bool values may have a float64 sum as well as an integer one, both in the
          // same call; float32 values need a float32 output.
          outputs.float_sums =
              OutputData(float_sums, groups,
                         kind == ValueKind::kFloat32 ? nb::dtype<float>() : nb::dtype<double>(),
                         false, "float_sums");
          if (kind != ValueKind::kFloat32 && kind != ValueKind::kFloat64) {
            outputs.int_sums =
                static_cast<std::uint64_t*>(OutputData(int_sums, groups, type, true, "int_sums"));
          } else if (int_sums) {
            throw nb::type_error("orza_hash: group_reduce sums floats in float_sums only");
          }
          // These are written through void pointers as the values' own type, so their dtype must
          // equal it, signedness included.
          outputs.minima = OutputData(minima, groups, type, false, "minima");
          outputs.maxima = OutputData(maxima, groups, type, false, "maxima");
        } else if (float_sums || int_sums || minima || maxima) {
          // Without this error the extra outputs would stay unwritten and the caller would read
          // whatever they held before.
          throw nb::value_error("orza_hash: group_reduce without values gives counts only");
        }
        // Capturing by reference works because Interruptible returns only once the work has ended,
        // even after an interrupt, and the array parameters keep their memory alive until then.
        Interruptible(rows, [&] { ReduceGroups(codes.data(), rows, groups, data, kind, outputs); });
      },
      nb::arg("codes"), nb::arg("groups"), nb::arg("values").none(), nb::arg("counts"),
      nb::arg("float_sums").none() = nb::none(), nb::arg("int_sums").none() = nb::none(),
      nb::arg("minima").none() = nb::none(), nb::arg("maxima").none() = nb::none(),
      "Per group of int64 codes (0 .. groups - 1), in one pass: the count of present values "
      "(NaN is missing), their compensated float64 sum (float32 for float32 values), their wrapped "
      "integer sum, minimum and "
      "maximum; the outputs are given, one element per group.");

  m.def(
      "group_first_rows",
      [](Codes codes, nb::ndarray<std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu> first) {
        const std::size_t rows = codes.shape(0);
        // The length of first is the number of groups: an array of 5 elements asks for codes 0 to
        // 4.
        Interruptible(rows, [&] { FirstRows(codes.data(), rows, first.shape(0), first.data()); });
      },
      nb::arg("codes"), nb::arg("first"),
      "Writes first[g], the first row of code g (-1 for none), for g below first's length.");
}

}  // namespace orza_python
