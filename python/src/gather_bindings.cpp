/*
 * Exposes to Python three functions that fill arrays the caller has already allocated. Each takes
 * one-dimensional C-contiguous CPU arrays, compares their lengths and, for gathered columns, their
 * dtypes, then passes bare pointers and counts through Interruptible to the routines of gather.h
 * or expand.h. Shape and dtype errors are therefore thrown before that work starts. Bad row values
 * come to light only during the work, as a false result that is turned into an index_error here.
 */
#include "gather_bindings.h"

#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "expand.h"
#include "gather.h"
#include "interrupts.h"

namespace nb = nanobind;

namespace orza_python {

namespace {

using Source = nb::ndarray<nb::ro, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Out = nb::ndarray<nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Rows = nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Words = nb::ndarray<const std::uint32_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Order = nb::ndarray<std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Sorted = nb::ndarray<std::uint32_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Counts = nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// DLPack gives booleans a code of their own, so a bool column is no integer here: it can be
// gathered as bool but not into float64.
bool IsInteger(const nb::dlpack::dtype& type) {
  return type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Int) ||
         type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::UInt);
}

// The width alone would not do: int64 and float64 both have 64 bits, and only the code tells a
// conversion from a plain copy.
bool IsFloat64(const nb::dlpack::dtype& type) {
  return type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Float) && type.bits == 64;
}

// One column of gather_columns, its kind read from the dtypes.
GatherColumn Describe(const Source& source, Out& out, bool fill, std::uint64_t fill_bits,
                      std::size_t count) {
  const nb::dlpack::dtype from = source.dtype(), to = out.dtype();
  // GatherAs writes out[i] for every row without looking at the output's length, so a shorter
  // array would be written past its end.
  if (out.shape(0) != count) {
    throw nb::value_error("orza_hash: each output must be as long as the rows");
  }
  // `bits` is the width of one lane, so with several lanes the item size computed below would be
  // smaller than the real element.
  if (from.lanes != 1 || to.lanes != 1) throw nb::type_error("orza_hash: bad gather dtype");
  // The column borrows both pointers, so the arrays must outlive it. It starts as a bit copy and
  // becomes a conversion only if the dtypes below ask for one.
  GatherColumn column{
      source.data(),  source.shape(0),
      out.data(),     GatherKind::kBits,
      from.bits / 8u, from.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Int),
      fill,           fill_bits};
  // GatherPiece treats any size other than 1, 2 or 4 as 8 bytes, so a 16-byte element such as
  // complex128 has to be stopped here.
  const bool power =
      column.itemsize == 1 || column.itemsize == 2 || column.itemsize == 4 || column.itemsize == 8;
  // The remainder is tested too because the division above truncates: 12 bits would give item size
  // 1 and pass for a byte.
  if (!power || from.bits % 8 != 0) throw nb::type_error("orza_hash: bad gather item size");
  // Tested before the equality check, which would reject int64 to float64 for its differing codes.
  // Missing rows then become NaN and fill_bits goes unused.
  if (IsInteger(from) && IsFloat64(to)) {
    column.kind = GatherKind::kIntToDouble;
  } else if (from.bits != to.bits || from.code != to.code) {
    throw nb::type_error(
        "orza_hash: a gathered column keeps its source's dtype, or makes integers float64");
  }
  return column;
}

}  // namespace

void BindGathers(nb::module_& m) {
  m.def(
      "gather_columns",
      [](Rows rows, std::vector<std::tuple<Source, Out, bool, std::uint64_t>> columns) {
        const std::size_t count = rows.shape(0);
        std::vector<GatherColumn> described;
        described.reserve(columns.size());
        for (auto& [source, out, fill, fill_bits] : columns) {
          // Every column is described before any is gathered, so a bad dtype in the last one
          // leaves all outputs untouched.
          described.push_back(Describe(source, out, fill, fill_bits, count));
        }
        // The first argument is the number of elements to gather: 3 columns at 1000 rows make
        // 3000.
        const bool good = Interruptible(
            count * described.size(), [&] { return GatherColumns(described, rows.data(), count); });
        // The outputs are already written in full by now, with filler at the bad rows, so after
        // this error they hold no usable result.
        if (!good) {
          throw nb::index_error(
              "orza_hash: a row lies outside its column, or is -1 for a column without fill");
        }
      },
      nb::arg("rows"), nb::arg("columns"),
      "Gathers columns at int64 rows on several threads: each of `columns` is (source, out, "
      "fill, fill_bits), out[i] = source[rows[i]]; with fill a row of -1 gives the element of "
      "bits fill_bits (NaN where integers become float64). out has the source's dtype, or is "
      "float64 for an integer source.");

  m.def(
      "stable_order_u32",
      [](Words words, Order order, std::optional<Sorted> sorted) {
        const std::size_t count = words.shape(0);
        if (order.shape(0) != count || (sorted && sorted->shape(0) != count)) {
          throw nb::value_error("orza_hash: the outputs must be as long as the words");
        }
        // The sort packs each position into the low 32 bits of a 64-bit item, below its word; a
        // larger position would spill into the word.
        if (count > 0xFFFFFFFFull) throw nb::value_error("orza_hash: too many words to order");
        std::uint32_t* sorted_data = sorted ? sorted->data() : nullptr;
        // `order` also serves as one of the sort's two buffers and is written while `words` is
        // still being read, so the two must not share memory.
        Interruptible(count,
                      [&] { StableOrderOfWords(words.data(), count, order.data(), sorted_data); });
      },
      nb::arg("words"), nb::arg("order"), nb::arg("sorted").none(),
      "Writes into `order` (int64) the positions of uint32 `words` in ascending order of their "
      "words, equal ones in position order, and the words in that order into `sorted` if given.");
}

void BindExpand(nb::module_& m) {
  m.def(
      "expand_runs",
      [](Counts first, Counts count, Counts rows, std::optional<Counts> order,
         std::optional<Counts> tail, bool keep_unmatched, std::optional<Words> item_words,
         Order probe_out, Order built_out, std::optional<Sorted> words_out) {
        if (first.shape(0) != count.shape(0)) {
          throw nb::value_error("orza_hash: first and count must be as long as each other");
        }
        if (probe_out.shape(0) != built_out.shape(0) ||
            (words_out && words_out->shape(0) != probe_out.shape(0))) {
          throw nb::value_error("orza_hash: the outputs must be as long as each other");
        }
        // Words come and go in pairs: both arrays or neither. An item is an entry of `order` when
        // that is given, else a probe row, so 3 probe rows with an `order` of 5 entries need 5
        // words.
        if (item_words.has_value() != words_out.has_value() ||
            (item_words && item_words->shape(0) != (order ? order->shape(0) : first.shape(0)))) {
          throw nb::value_error("orza_hash: item_words needs words_out, one word per item");
        }
        // An absent `order` or `tail` is passed as a null pointer with length 0; the struct only
        // borrows the arrays' memory.
        const RunPairs runs{first.data(),
                            count.data(),
                            first.shape(0),
                            rows.data(),
                            rows.shape(0),
                            order ? order->data() : nullptr,
                            order ? order->shape(0) : 0,
                            tail ? tail->data() : nullptr,
                            tail ? tail->shape(0) : 0,
                            keep_unmatched,
                            item_words ? item_words->data() : nullptr};
        // The caller must size the outputs to the exact number of pairs beforehand: counts 2, 0, 1
        // without `order` make 3 pairs, or 4 with keep_unmatched.
        const std::size_t total = probe_out.shape(0);
        std::uint32_t* words = words_out ? words_out->data() : nullptr;
        const bool good = Interruptible(first.shape(0) + total, [&] {
          return ExpandRuns(runs, probe_out.data(), built_out.data(), words, total);
        });
        if (!good) {
          throw nb::index_error(
              "orza_hash: expand_runs: an item, run or count lies outside its array, or the "
              "outputs are not as long as the pairs");
        }
      },
      nb::arg("first"), nb::arg("count"), nb::arg("rows"), nb::arg("order").none(),
      nb::arg("tail").none(), nb::arg("keep_unmatched"), nb::arg("item_words").none(),
      nb::arg("probe_out"), nb::arg("built_out"), nb::arg("words_out").none(),
      "Writes the pairs of probe rows and the built rows rows[first[i]:first[i] + count[i]] "
      "they match (int64), taking the items in `order` (None: each probe row in order), where "
      "an item len(first) + j is the built row tail[j] alone (probe row -1); with "
      "keep_unmatched a probe row without a match gives one pair with built row -1. "
      "words_out gets item_words[position] for each pair of the item at that position.");
}

}  // namespace orza_python
