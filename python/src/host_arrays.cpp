/*
 * Converts integer arrays of any supported width and stride to the words that the tables take,
 * makes row positions, and fills in the absent entries of lookup results. StageIntegers and
 * StageKeys64 choose a template instance by width and signedness; it converts and checks the
 * elements in the same loop, chunk by chunk, and merges the chunks' flags afterwards. Bad elements
 * are therefore known only once the words are written, and the slower passes that name or remap
 * them run only then. On the host backend the words go straight into device memory, otherwise
 * through a staging buffer.
 */
#include "host_arrays.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "orza_config.h"
#include "parallel.h"

namespace orza_python {

namespace {

// The word of an absent key in lookup results, so a stored value equal to it could not be told
// from a miss.
constexpr unsigned kNotFound = 0xFFFFFFFFu;

// Reads through memcpy because a stride in bytes may leave elements misaligned for T. The index is
// made signed first so that a negative stride walks backwards: with stride -4, element 2 lies 8
// bytes before base.
template <class T>
T Load(const std::byte* base, std::ptrdiff_t stride, std::size_t i) {
  T value;
  std::memcpy(&value, base + static_cast<std::ptrdiff_t>(i) * stride, sizeof value);
  return value;
}

// Types of up to 32 bits can fail only by being negative, so the unsigned ones among them need no
// test.
template <class T>
bool OutOfRange(T value) {
  if constexpr (sizeof(T) > 4) {
    return static_cast<std::uint64_t>(value) > 0xFFFFFFFFu;  // a negative value wraps above
  } else if constexpr (std::is_signed_v<T>) {
    return value < 0;
  } else {
    return false;
  }
}

// What one chunk found. WidenChunk reuses the pair with other meanings: out_of_range for an
// element outside the domain, not_found for the reserved word.
struct ChunkFlags {
  bool out_of_range = false;
  bool not_found = false;
};

// The conversion proper: one load, one store and two counts per element (sums of comparisons
// vectorise, where the compiler leaves ORs of flags one element at a time).
template <class T>
ChunkFlags ConvertChunk(const std::byte* base, std::ptrdiff_t stride, std::size_t begin,
                        std::size_t end, unsigned* out) {
  std::size_t out_of_range = 0;
  std::size_t not_found = 0;
  // Contiguous elements get a loop whose step is a compile-time constant; the other loop takes
  // every other stride and gives the same words and flags.
  if (stride == static_cast<std::ptrdiff_t>(sizeof(T))) {
    // 64-bit elements: the high halves ORed together (baseline x86-64 has no vector compare of
    // 64-bit lanes; a shift and an OR it has). A negative value has high bits too.
    std::uint64_t high = 0;
    for (std::size_t i = begin; i < end; ++i) {
      T value;
      std::memcpy(&value, base + i * sizeof(T), sizeof value);
      if constexpr (sizeof(T) > 4) {
        // For 4294967295 the shift leaves 0, for 4294967296 it leaves 1, so any nonzero bit in
        // high means that some element did not fit.
        high |= static_cast<std::uint64_t>(value) >> 32;
      } else {
        out_of_range += OutOfRange(value) ? 1 : 0;
      }
      // Keeps the low 32 bits, so an element out of range gets a wrong word: 4294967301 becomes 5,
      // and -1 becomes 0xFFFFFFFF and even counts as not_found. StageAs must therefore refuse,
      // drop or redo the words and that flag whenever out_of_range is set.
      const auto word = static_cast<unsigned>(value);
      not_found += word == kNotFound ? 1 : 0;
      out[i] = word;
    }
    // Adds at most one for the whole piece, which is enough since only zero or nonzero matters.
    // For narrower types high stays 0.
    out_of_range += high != 0 ? 1 : 0;
  } else {
    for (std::size_t i = begin; i < end; ++i) {
      const T value = Load<T>(base, stride, i);
      out_of_range += OutOfRange(value) ? 1 : 0;
      const auto word = static_cast<unsigned>(value);
      not_found += word == kNotFound ? 1 : 0;
      out[i] = word;
    }
  }
  return {out_of_range != 0, not_found != 0};
}

const char* RoleName(Role role) {
  switch (role) {
    case Role::kKeys:
      return "keys";
    case Role::kValues:
      return "values";
    case Role::kQueries:
      return "queries";
  }
  return "array";
}

// Each signedness has its own cast to keep the full range: 2^64 - 1 taken as long long would print
// as -1.
template <class T>
std::string Describe(T value) {
  if constexpr (std::is_signed_v<T>) {
    return std::to_string(static_cast<long long>(value));
  } else {
    return std::to_string(static_cast<unsigned long long>(value));
  }
}

// The message for the first element that failed a check; runs only when one did.
template <class T>
std::string FirstRefusal(const HostIntegers& array, Role role) {
  const auto* base = static_cast<const std::byte*>(array.data);
  const std::string name = RoleName(role);
  // Scans in order on one thread, so the message names the lowest bad index whichever chunk found
  // one: keys 3, -1, -2 give "keys[1] is -1".
  for (std::size_t i = 0; i < array.count; ++i) {
    const T value = Load<T>(base, array.stride, i);
    const std::string at = name + "[" + std::to_string(i) + "] is " + Describe(value);
    if (OutOfRange(value)) {
      return "orza_hash: " + name + " must be integers from 0 to 4294967295, which 32-bit words " +
             "hold exactly, but " + at;
    }
  }
  // Reached only when no element fails any more, as when the array changed between the two passes.
  return "orza_hash: " + name + " could not be converted";
}

// Queries outside 0 .. 4294967295 given the word 0xFFFFFFFF, which a table of 32-bit keys
// answers as absent; true when some query that fits is 0xFFFFFFFF itself.
template <class T>
bool MapOutside(const std::byte* base, std::ptrdiff_t stride, std::size_t begin, std::size_t end,
                unsigned* out) {
  std::size_t not_found = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const T value = Load<T>(base, stride, i);
    const bool outside = OutOfRange(value);
    const auto word = static_cast<unsigned>(value);
    // An outside query is not counted although its word is also 0xFFFFFFFF: -1 leaves the answer
    // false, 4294967295 makes it true.
    not_found += !outside && word == kNotFound ? 1 : 0;
    out[i] = outside ? kNotFound : word;
  }
  return not_found != 0;
}

// The first pass is the same for every role, so an array that fits costs one pass. Elements that
// do not fit are then settled by role: values are refused, keys come back without words, queries
// are mapped anew, and refuse_outside refuses all three.
template <class T>
StagedWords StageAs(const HostIntegers& array, Role role, bool refuse_outside) {
  const std::size_t count = array.count;
#if ORZA_BACKEND_HOST
  // Device memory is host memory here: convert straight into it.
  DeviceWords words(count);
  unsigned* out = words.get();
#else
  // Plain new leaves the words uninitialised, sparing a pass of zeroing before the conversion
  // writes them.
  std::unique_ptr<unsigned[]> staging(new unsigned[count == 0 ? 1 : count]);
  unsigned* out = staging.get();
#endif
  const auto* base = static_cast<const std::byte*>(array.data);
  // One slot per chunk index lets threads record findings without a lock. Slots of chunks that
  // never run stay false and do not affect the merge.
  std::vector<ChunkFlags> flags(kMaxThreads);
  ForEachChunk(count, [&](std::size_t begin, std::size_t end, std::size_t chunk) {
    const ChunkFlags piece = ConvertChunk<T>(base, array.stride, begin, end, out);
    // Assigning instead of ORing would let a later piece of the same chunk erase what an earlier
    // one found.
    flags[chunk].out_of_range |= piece.out_of_range;
    flags[chunk].not_found |= piece.not_found;
  });
  bool out_of_range = false;
  bool not_found = false;
  for (const ChunkFlags& chunk : flags) {
    out_of_range |= chunk.out_of_range;
    not_found |= chunk.not_found;
  }
  if (out_of_range) {
    // Values are refused even when refuse_outside is false: lookups give back the stored 32-bit
    // word, so a truncated value would come out as another number.
    if (refuse_outside || role == Role::kValues) {
      throw std::invalid_argument(FirstRefusal<T>(array, role));
    }
    // Keys that do not fit 32-bit words go to a table of 64-bit keys: no words for them.
    if (role == Role::kKeys) return {DeviceWords(), false, true};
    // Only queries get here. The flags are unsigned char because vector<bool> packs several into
    // one byte, which threads could not write independently.
    std::vector<unsigned char> again(kMaxThreads, 0);
    ForEachChunk(count, [&](std::size_t begin, std::size_t end, std::size_t chunk) {
      // A chunk may come in several pieces (parallel.h): each adds to its chunk's answer.
      if (MapOutside<T>(base, array.stride, begin, end, out)) again[chunk] = 1;
    });
    // Replaces the first pass's answer, which also counted truncated words: -1 and 8589934591 both
    // end in 0xFFFFFFFF without being the query 4294967295.
    not_found = std::find(again.begin(), again.end(), 1) != again.end();
  }
#if !ORZA_BACKEND_HOST
  // Made only now because the mapping above may still have rewritten the staged words.
  DeviceWords words(out, count);
#endif
  return {std::move(words), not_found, out_of_range};
}

constexpr unsigned long long kReserved64 = ~0ULL;
// Flipping this bit adds 2^63 modulo 2^64: -2^63 becomes 0, -1 becomes 2^63 - 1, 0 becomes 2^63,
// and 2^63 - 1 becomes the reserved word.
constexpr unsigned long long kTopBit = 1ULL << 63;

// The 64-bit words of elements begin .. end - 1 in the signed or unsigned domain: the flags are
// (some element outside the domain, some element of it with the reserved word).
template <class T, bool kSignedDomain, class Step>
ChunkFlags WidenChunk(const std::byte* base, Step stride, std::size_t begin, std::size_t end,
                      unsigned long long* out) {
  std::size_t outside = 0;
  std::size_t reserved = 0;
  for (std::size_t i = begin; i < end; ++i) {
    T value;
    // The stride is either a run-time number or an integral_constant that converts to a fixed one,
    // so the same loop serves both cases.
    std::memcpy(&value, base + static_cast<std::ptrdiff_t>(i) * stride, sizeof value);
    bool out_of_domain = false;
    unsigned long long word;
    if constexpr (kSignedDomain) {
      // Only uint64 can exceed 2^63 - 1; values of every other type fit the signed domain.
      if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) {
        out_of_domain = value > static_cast<T>(INT64_MAX);
      }
      // The cast to long long extends the sign before the flip: int8 -1 becomes all ones, then
      // 0x7FFFFFFFFFFFFFFF. A uint64 outside the domain gets a meaningless word here, which the
      // store below replaces.
      word = static_cast<unsigned long long>(static_cast<long long>(value)) ^ kTopBit;
    } else {
      if constexpr (std::is_signed_v<T>) out_of_domain = value < 0;
      word = static_cast<unsigned long long>(value);
    }
    outside += out_of_domain ? 1 : 0;
    // Elements outside the domain are stored with the same word but not counted, so the two flags
    // stay distinct. Only 64-bit types can set this one.
    reserved += !out_of_domain && word == kReserved64 ? 1 : 0;
    out[i] = out_of_domain ? kReserved64 : word;
  }
  return {outside != 0, reserved != 0};
}

// Refuses nothing and needs no second pass, unlike StageAs: an outside element gets its final word
// at once, and the flags leave the decision to the caller.
template <class T, bool kSignedDomain>
StagedKeys64 WidenAs(const HostIntegers& array) {
  const std::size_t count = array.count;
#if ORZA_BACKEND_HOST
  DeviceKeys64 words(count);
  unsigned long long* out = words.get();
#else
  std::unique_ptr<unsigned long long[]> staging(new unsigned long long[count == 0 ? 1 : count]);
  unsigned long long* out = staging.get();
#endif
  const auto* base = static_cast<const std::byte*>(array.data);
  std::vector<ChunkFlags> flags(kMaxThreads);
  ForEachChunk(count, [&](std::size_t begin, std::size_t end, std::size_t chunk) {
    // A constant step for contiguous arrays, which the compiler vectorises.
    const ChunkFlags piece =
        array.stride == static_cast<std::ptrdiff_t>(sizeof(T))
            ? WidenChunk<T, kSignedDomain>(
                  base, std::integral_constant<std::ptrdiff_t, sizeof(T)>{}, begin, end, out)
            : WidenChunk<T, kSignedDomain>(base, array.stride, begin, end, out);
    // A chunk may come in several pieces (parallel.h): each adds to its chunk's flags.
    flags[chunk].out_of_range |= piece.out_of_range;
    flags[chunk].not_found |= piece.not_found;
  });
  StagedKeys64 staged;
  for (const ChunkFlags& chunk : flags) {
    staged.holds_outside |= chunk.out_of_range;
    staged.holds_reserved |= chunk.not_found;
  }
#if ORZA_BACKEND_HOST
  staged.words = std::move(words);
#else
  staged.words = DeviceKeys64(out, count);
#endif
  return staged;
}

// Turns the run-time domain into a template argument, so the loop does not test it for each
// element.
template <class T>
StagedKeys64 WidenIn(const HostIntegers& array, KeyDomain domain) {
  return domain == KeyDomain::kSigned ? WidenAs<T, true>(array) : WidenAs<T, false>(array);
}

}  // namespace

// Width and signedness are settled once for the whole array; an unsupported width throws before
// anything is allocated.
StagedWords StageIntegers(const HostIntegers& array, Role role, bool refuse_outside) {
  switch (array.bits) {
    case 8:
      return array.is_signed ? StageAs<std::int8_t>(array, role, refuse_outside)
                             : StageAs<std::uint8_t>(array, role, refuse_outside);
    case 16:
      return array.is_signed ? StageAs<std::int16_t>(array, role, refuse_outside)
                             : StageAs<std::uint16_t>(array, role, refuse_outside);
    case 32:
      return array.is_signed ? StageAs<std::int32_t>(array, role, refuse_outside)
                             : StageAs<std::uint32_t>(array, role, refuse_outside);
    case 64:
      return array.is_signed ? StageAs<std::int64_t>(array, role, refuse_outside)
                             : StageAs<std::uint64_t>(array, role, refuse_outside);
    default:
      throw std::invalid_argument("orza_hash: integers of " + std::to_string(array.bits) +
                                  " bits are not supported");
  }
}

// The array's signedness and the domain are independent: an int32 array may go to kUnsigned, where
// its negative elements count as outside.
StagedKeys64 StageKeys64(const HostIntegers& array, KeyDomain domain) {
  switch (array.bits) {
    case 8:
      return array.is_signed ? WidenIn<std::int8_t>(array, domain)
                             : WidenIn<std::uint8_t>(array, domain);
    case 16:
      return array.is_signed ? WidenIn<std::int16_t>(array, domain)
                             : WidenIn<std::uint16_t>(array, domain);
    case 32:
      return array.is_signed ? WidenIn<std::int32_t>(array, domain)
                             : WidenIn<std::uint32_t>(array, domain);
    case 64:
      return array.is_signed ? WidenIn<std::int64_t>(array, domain)
                             : WidenIn<std::uint64_t>(array, domain);
    default:
      throw std::invalid_argument("orza_hash: integers of " + std::to_string(array.bits) +
                                  " bits are not supported");
  }
}

DeviceWords Positions(std::size_t count) {
  // Positions are 32-bit words: 0 .. 2^32 - 1 at most.
  if (count > (std::size_t{1} << 32)) {
    throw std::length_error("orza_hash: " + std::to_string(count) +
                            " positions do not fit 32-bit words");
  }
#if ORZA_BACKEND_HOST
  DeviceWords words(count);
  unsigned* out = words.get();
#else
  std::unique_ptr<unsigned[]> staging(new unsigned[count == 0 ? 1 : count]);
  unsigned* out = staging.get();
#endif
  ForEachChunk(count, [=](std::size_t begin, std::size_t end, std::size_t) {
    // The cast loses nothing: count is at most 2^32, so the last index is at most 2^32 - 1.
    for (std::size_t i = begin; i < end; ++i) out[i] = static_cast<unsigned>(i);
  });
#if !ORZA_BACKEND_HOST
  DeviceWords words(out, count);
#endif
  return words;
}

// Must run only once on the same results when wide is null: after the first run a fill other than
// 0xFFFFFFFF looks like a present result.
void FinishLookup(unsigned* results, std::size_t count, long long fill, long long* wide,
                  bool* found) {
  // Keeps the low 32 bits, so -1 becomes 0xFFFFFFFF. It is used only in place; a fill that needs
  // more bits needs wide.
  const auto narrow_fill = static_cast<unsigned>(fill);
  ForEachChunk(count, [=](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t i = begin; i < end; ++i) {
      const unsigned result = results[i];
      // Decided before anything is stored, so found stays right when the fill overwrites the
      // result.
      const bool present = result != kNotFound;
      if (found != nullptr) found[i] = present;
      if (wide != nullptr) {
        wide[i] = present ? static_cast<long long>(result) : fill;
      } else {
        results[i] = present ? result : narrow_fill;
      }
    }
  });
}

}  // namespace orza_python
