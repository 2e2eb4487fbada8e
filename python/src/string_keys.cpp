/*
 * Reads a column of strings in place, hashes each string to a 64-bit word and settles hash
 * collisions by comparing the strings themselves. A Strings object comes from a NumPy object array
 * or from Arrow buffers, and the passes read it through At, which gives a view of one element.
 * Hash makes the words; Split takes codes given to such hashes and breaks up groups that hold
 * different strings, while EqualPairs checks candidate pairs of rows. Passes that read Arrow
 * buffers alone run without the GIL, the others keep it. The setting hash_bits is shared by all
 * columns and narrows what Hash returns.
 */
#include "string_keys.h"

#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gil_release.h"
#include "host_outputs.h"

namespace nb = nanobind;

namespace orza_python {
namespace {

// The bits of each hash that are kept (the rest are zero): 64 but in tests, where a narrow
// hash makes different strings collide on purpose.
std::atomic<unsigned> hash_bits{64};

// Copies the bytes because p may have any alignment, where reading through a cast pointer would be
// undefined. The word follows the machine's byte order, and so does the hash.
std::uint64_t Load64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Spreads every input bit over the whole word. Each step can be undone (a shift-xor, or a product
// with an odd constant modulo 2^64), so two different inputs never meet here; collisions arise
// before this step or when bits are cut off after it.
std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Takes eight bytes at a time, then the remaining one to seven: 20 bytes make two full words and a
// tail of four. The length goes into the starting state, so "a" and "a" followed by a zero byte
// differ although their padded tails are the same. An empty string skips both steps and gets the
// mixed starting state.
std::uint64_t HashBytes(std::string_view s) {
  constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
  std::uint64_t h = 0x243f6a8885a308d3ULL ^ (s.size() * kMultiplier);
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    h = (h ^ Load64(s.data() + i)) * kMultiplier;
    h ^= h >> 29;
  }
  if (i < s.size()) {
    // Zeroed first, so the bytes the copy leaves alone have a fixed value. Copying just the
    // remaining bytes also keeps the read from passing the end of the string.
    std::uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    h = (h ^ tail) * kMultiplier;
  }
  return Mix(h);
}

using BoolArray = nb::ndarray<const bool, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using RowArray = nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using ByteArray = nb::ndarray<const std::uint8_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// A column of strings: the elements of a NumPy object array (read with the GIL held) or of an
// Arrow string / large_string array (offsets of 32 or 64 bits into its data buffer).
class Strings {
 public:
  static Strings Objects(nb::object array) {
    nb::dict interface = nb::borrow<nb::dict>(array.attr("__array_interface__"));
    // The elements are read below as PyObject pointers, which holds for the object type alone.
    if (nb::cast<std::string>(interface["typestr"]) != "|O") {
      throw nb::type_error("orza_hash: string keys come as a NumPy array of objects");
    }
    nb::tuple shape = nb::borrow<nb::tuple>(interface["shape"]);
    // In the array interface, strides of None mean C-contiguous data, so objects_[i] can be
    // indexed without a stride.
    if (shape.size() != 1 || !interface["strides"].is_none()) {
      throw nb::value_error("orza_hash: string keys must be a contiguous one-dimensional array");
    }
    Strings strings;
    strings.count_ = nb::cast<std::size_t>(shape[0]);
    strings.objects_ = reinterpret_cast<PyObject* const*>(
        nb::cast<std::uintptr_t>(nb::borrow<nb::tuple>(interface["data"])[0]));
    // Moved last, since the lines above still read from `array`; the raw pointer in objects_
    // relies on this reference.
    strings.owner_ = std::move(array);
    return strings;
  }

  static Strings Arrow(nb::object offsets, ByteArray data) {
    Strings strings;
    // The element type is left open in this view so that one entry point takes both offset widths;
    // it is checked by hand below.
    nb::ndarray<nb::ndim<1>, nb::c_contig, nb::device::cpu> view =
        nb::cast<nb::ndarray<nb::ndim<1>, nb::c_contig, nb::device::cpu>>(offsets);
    const nb::dlpack::dtype type = view.dtype();
    // n strings have n + 1 offsets, so even an empty column has one. An empty offsets array is
    // refused here, before the subtraction below could wrap around.
    if (type.code != static_cast<std::uint8_t>(nb::dlpack::dtype_code::Int) ||
        (type.bits != 32 && type.bits != 64) || view.shape(0) == 0) {
      throw nb::type_error("orza_hash: Arrow offsets are int32 or int64, one more than strings");
    }
    strings.count_ = view.shape(0) - 1;
    strings.offsets_ = view.data();
    strings.wide_offsets_ = type.bits == 64;
    strings.data_ = reinterpret_cast<const char*>(data.data());
    strings.data_size_ = data.shape(0);
    // The first offset need not be 0, as in a sliced array. The cast to unsigned comes after the
    // tests that rule out a negative `last`.
    const std::int64_t first = strings.Offset(0), last = strings.Offset(strings.count_);
    if (first < 0 || last < first || static_cast<std::uint64_t>(last) > strings.data_size_) {
      throw nb::value_error("orza_hash: Arrow offsets reach outside the data buffer");
    }
    // Holds both arrays, because offsets_ and data_ are bare pointers into them.
    strings.owner_ = nb::make_tuple(offsets, data);
    return strings;
  }

  std::size_t size() const { return count_; }
  bool holds_objects() const { return objects_ != nullptr; }

  // Element i; for object arrays, TypeError naming the row unless it is a str.
  std::string_view At(std::size_t i) const {
    // Offsets 0, 3, 3, 7 give three strings: bytes 0 to 2, an empty one, and bytes 3 to 6. The
    // view points straight into the data buffer.
    if (objects_ == nullptr) {
      const std::int64_t begin = Offset(i), end = Offset(i + 1);
      if (end < begin) throw nb::value_error("orza_hash: Arrow offsets must not decrease");
      return {data_ + begin, static_cast<std::size_t>(end - begin)};
    }
    PyObject* item = objects_[i];
    // A missing value such as None fails here too, so Hash and Split skip missing rows before they
    // call At.
    if (!PyUnicode_Check(item)) {
      throw nb::type_error(("orza_hash: string keys must be str or missing, but row " +
                            std::to_string(i) + " holds " + Py_TYPE(item)->tp_name)
                               .c_str());
    }
    Py_ssize_t size = 0;
    // CPython keeps the UTF-8 form inside the str, so the view lasts as long as that object does.
    // The call needs the GIL and fails for text that has no UTF-8 form, such as a lone surrogate;
    // the Python error it set is then passed on. The size is asked for because a string may
    // contain zero bytes.
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
    if (utf8 == nullptr) throw nb::python_error();
    return {utf8, static_cast<std::size_t>(size)};
  }

 private:
  // Widens 32-bit offsets, so that callers work with one type.
  std::int64_t Offset(std::size_t i) const {
    return wide_offsets_ ? static_cast<const std::int64_t*>(offsets_)[i]
                         : static_cast<const std::int32_t*>(offsets_)[i];
  }

  std::size_t count_ = 0;
  // Set for NumPy columns alone; null is what marks a column as Arrow, here and in holds_objects.
  PyObject* const* objects_ = nullptr;
  const void* offsets_ = nullptr;
  bool wide_offsets_ = false;
  const char* data_ = nullptr;
  std::size_t data_size_ = 0;
  nb::object owner_;  // keeps the array or buffers alive while they are read
};

// Runs `pass` without the GIL where the strings are Arrow buffers; object arrays keep it.
template <class Pass>
void Run(const Strings& strings, Pass pass) {
  if (strings.holds_objects()) {
    pass();
    return;
  }
  // Lasts to the end of the function, so `pass` must work on raw memory alone: callers create
  // arrays and take their pointers beforehand.
  GilRelease release;
  pass();
}

// Called before the loops, which index raw pointers without checking bounds.
void CheckLength(std::size_t got, std::size_t want, const char* what) {
  if (got != want) {
    throw nb::value_error(
        (std::string("orza_hash: ") + what + " must be as long as the strings").c_str());
  }
}

// The hash of each string as a uint64 word; 0 where `missing` is true (those are not read).
nb::ndarray<nb::numpy> Hash(const Strings& strings, std::optional<BoolArray> missing) {
  const std::size_t count = strings.size();
  if (missing) CheckLength(missing->shape(0), count, "the missing mask");
  nb::ndarray<nb::numpy> out = NewHostArray(count, nb::dtype<std::uint64_t>());
  auto* words = static_cast<std::uint64_t*>(out.data());
  const bool* skip = missing ? missing->data() : nullptr;
  // Read once, so a change of the setting during the pass cannot mix two widths in one result.
  const unsigned bits = hash_bits.load(std::memory_order_relaxed);
  Run(strings, [&] {
    for (std::size_t i = 0; i < count; ++i) {
      // The 0 does not identify a missing row by itself, since a string may hash to 0 as well; the
      // mask remains the source of that.
      if (skip != nullptr && skip[i]) {
        words[i] = 0;
        continue;
      }
      const std::uint64_t h = HashBytes(strings.At(i));
      // The kept top bits move to the bottom: with 8 bits, h >> 56 leaves 0 to 255. Zero bits need
      // their own case because shifting a 64-bit word by 64 is undefined.
      words[i] = bits >= 64 ? h : bits == 0 ? 0 : h >> (64 - bits);
    }
  });
  return out;
}

// Whether strings[rows[k]] equals other[other_rows[k]], for each pair k.
nb::ndarray<nb::numpy> EqualPairs(const Strings& strings, RowArray rows, const Strings& other,
                                  RowArray other_rows) {
  const std::size_t count = rows.shape(0);
  if (other_rows.shape(0) != count) {
    throw nb::value_error("orza_hash: the two row lists of the pairs must be as long");
  }
  const std::int64_t* left = rows.data();
  const std::int64_t* right = other_rows.data();
  // Every row is checked before any string is read, so `compare` can index directly and a bad pair
  // yields no partial result.
  for (std::size_t k = 0; k < count; ++k) {
    if (left[k] < 0 || static_cast<std::size_t>(left[k]) >= strings.size() || right[k] < 0 ||
        static_cast<std::size_t>(right[k]) >= other.size()) {
      throw nb::index_error("orza_hash: a pair's row lies outside its strings");
    }
  }
  nb::ndarray<nb::numpy> out = NewHostArray(count, nb::dtype<bool>());
  auto* equal = static_cast<bool*>(out.data());
  const auto compare = [&] {
    for (std::size_t k = 0; k < count; ++k) {
      equal[k] = strings.At(static_cast<std::size_t>(left[k])) ==
                 other.At(static_cast<std::size_t>(right[k]));
    }
  };
  // Run looks at one column only; here a single object column on either side is enough to need the
  // GIL.
  if (strings.holds_objects() || other.holds_objects()) {
    compare();
  } else {
    GilRelease release;
    compare();
  }
  return out;
}

// Exact codes from the codes of the strings' hashes (-1: missing, kept), over the strings of
// `strings` followed by those of `more` (when given): each row is compared with the strings
// already coded in its hash's group, and a string that equals none of them gets a code of its
// own. Codes come out in order of first appearance; returns them and their number.
std::pair<nb::ndarray<nb::numpy>, std::int64_t> Split(const Strings& strings, RowArray codes,
                                                      std::int64_t groups, const Strings* more) {
  const std::size_t head_count = strings.size();
  const std::size_t count = head_count + (more != nullptr ? more->size() : 0);
  CheckLength(codes.shape(0), count, "the codes");
  if (groups < 0) throw nb::value_error("orza_hash: the number of groups must not be negative");
  const std::int64_t* in = codes.data();
  // Only the upper bound is checked, since a negative code means missing. The pass can then use
  // each remaining code as an index into `head`.
  for (std::size_t i = 0; i < count; ++i) {
    if (in[i] >= groups) throw nb::value_error("orza_hash: a code is not below the groups'");
  }
  nb::ndarray<nb::numpy> out = NewHostArray(count, nb::dtype<std::int64_t>());
  auto* exact = static_cast<std::int64_t*>(out.data());
  // Rows number both columns as one: with 5 strings in the first, row 7 is element 2 of `more`.
  const auto at = [&](std::size_t i) {
    return i < head_count ? strings.At(i) : more->At(i - head_count);
  };
  // Each group's strings so far: a chain of (first row, code) through `next`.
  struct Member {
    std::size_t row;
    std::int64_t code;
    std::int64_t next;
  };
  // For each group, the index in `members` of its first string, or -1 while it has none.
  std::vector<std::int64_t> head(static_cast<std::size_t>(groups), -1);
  std::vector<Member> members;
  // One member per group is enough unless hashes collided; beyond that the vector grows.
  members.reserve(static_cast<std::size_t>(groups));
  std::int64_t next_code = 0;
  const auto pass = [&] {
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t group = in[i];
      if (group < 0) {
        exact[i] = -1;
        continue;
      }
      const std::string_view value = at(i);
      // `link` points at the slot that holds the next index, first in `head`, then in a member's
      // `next`, so a new string is appended the same way to an empty or a longer chain. Rows "a",
      // "b", "a" in one group get codes 0, 1, 0: "b" differs from "a" and is chained after it, and
      // the last row stops at the first member.
      std::int64_t* link = &head[static_cast<std::size_t>(group)];
      while (*link >= 0) {
        Member& member = members[static_cast<std::size_t>(*link)];
        // Without collisions a chain has one member, so each later row of the group costs one
        // comparison.
        if (at(member.row) == value) break;
        link = &member.next;
      }
      if (*link >= 0) {
        exact[i] = members[static_cast<std::size_t>(*link)].code;
        continue;
      }
      *link = static_cast<std::int64_t>(members.size());
      // The index was stored through `link` before this call because push_back may move the
      // members, and `link` may point into one of them.
      members.push_back({i, next_code, -1});
      exact[i] = next_code++;
    }
  };
  if (strings.holds_objects() || (more != nullptr && more->holds_objects())) {
    pass();
  } else {
    GilRelease release;
    pass();
  }
  return {out, next_code};
}

}  // namespace

// Hash, EqualPairs and Split take the column as their first parameter, which lets them be bound as
// methods. Without `more`, Split receives a null pointer.
void BindStringKeys(nb::module_& m) {
  nb::class_<Strings>(m, "Strings", "A column of strings read in place, for string keys")
      .def_static("objects", &Strings::Objects, nb::arg("array"),
                  "The strings of a contiguous 1-D NumPy object array (each a str, or missing).")
      .def_static("arrow", &Strings::Arrow, nb::arg("offsets"), nb::arg("data"),
                  "The strings of Arrow buffers: int32 or int64 offsets (one more than the "
                  "strings, already shifted by the array's offset) into the uint8 data.")
      .def("__len__", &Strings::size)
      .def("hash", &Hash, nb::arg("missing").none(),
           "The 64-bit hash of each string (uint64), 0 where `missing` is true.")
      .def("equal_pairs", &EqualPairs, nb::arg("rows"), nb::arg("other"), nb::arg("other_rows"),
           "Whether self[rows[k]] == other[other_rows[k]] for each k (bool).")
      .def("split", &Split, nb::arg("codes"), nb::arg("groups"),
           nb::arg("more").none() = nb::none(),
           "Exact codes (int64, first-appearance order, -1 kept) from the codes of the hashes "
           "of these strings followed by those of `more`, and their number: a group of hashes "
           "that holds several strings is split.");
  m.def(
      "set_string_hash_bits",
      [](unsigned bits) {
        if (bits > 64) throw nb::value_error("orza_hash: hash bits run from 0 to 64");
        // Swaps in one atomic step and hands back the old setting, so a test can restore it
        // afterwards.
        return hash_bits.exchange(bits);
      },
      nb::arg("bits"),
      "Keeps only the top `bits` bits of string hashes (64: all); returns the previous setting. "
      "For tests: a narrow hash makes different strings collide.");
}

}  // namespace orza_python
