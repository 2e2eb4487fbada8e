#include "direct_codes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "interrupts.h"
#include "parallel.h"

namespace orza_python {

namespace {

// No element of the slot has been seen (first sights are element positions, below this).
constexpr std::uint64_t kUnseen = ~std::uint64_t{0};
// The slot of a missing element that is coded -1.
constexpr std::uint64_t kUncoded = ~std::uint64_t{0};

void StopIfCancelled(const std::atomic<bool>* cancel) {
  if (Cancelled(cancel)) throw CallCancelled{};
}

// Elements `stride` bytes apart; kStride, when not zero, is the stride known at compile time,
// so that loops over contiguous arrays vectorise.
template <class T, std::ptrdiff_t kStride>
struct Elements {
  const std::byte* base;
  std::ptrdiff_t stride;
  T operator[](std::size_t i) const {
    const std::ptrdiff_t step = kStride != 0 ? kStride : stride;
    T value;
    std::memcpy(&value, base + static_cast<std::ptrdiff_t>(i) * step, sizeof value);
    return value;
  }
};

template <class T, class Access>
std::pair<T, T> KeyRange(const Access& keys, std::size_t count) {
  T lows[kMaxThreads];
  T highs[kMaxThreads];
  std::fill(std::begin(lows), std::end(lows), std::numeric_limits<T>::max());
  std::fill(std::begin(highs), std::end(highs), std::numeric_limits<T>::lowest());
  ForEachChunk(count, [&](std::size_t begin, std::size_t end, std::size_t chunk) {
    T low = lows[chunk];
    T high = highs[chunk];
    for (std::size_t i = begin; i < end; ++i) {
      const T value = keys[i];
      low = std::min(low, value);
      high = std::max(high, value);
    }
    lows[chunk] = low;
    highs[chunk] = high;
  });
  return {*std::min_element(std::begin(lows), std::end(lows)),
          *std::max_element(std::begin(highs), std::end(highs))};
}

// The slot of each element: key - lowest key, `missing_slot` for a missing element that gets
// a code of its own, kUncoded for one coded -1.
template <class T, class Access, bool kMissing>
struct SlotOf {
  Access keys;
  std::uint64_t low;
  const bool* missing;
  std::uint64_t missing_slot;
  std::uint64_t operator()(std::size_t i) const {
    if constexpr (kMissing) {
      if (missing[i]) return missing_slot;
    }
    // Signed keys widen with their sign, so the difference is exact modulo 2^64.
    return static_cast<std::uint64_t>(keys[i]) - low;
  }
};

// first[s]: the position of the first element of slot s. Each thread keeps the least position
// it sees with an atomic minimum: after its first sight of a slot a thread only reads it, so
// the few slots of a small domain are shared without their cache lines moving.
template <class Slot>
void FindFirstSights(const Slot& slot_of, std::size_t count, std::vector<std::uint64_t>& first) {
  ForEachChunk(count, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t slot = slot_of(i);
      if (slot == kUncoded) continue;
      std::atomic_ref<std::uint64_t> seen(first[slot]);
      std::uint64_t current = seen.load(std::memory_order_relaxed);
      while (i < current && !seen.compare_exchange_weak(current, i, std::memory_order_relaxed)) {
      }
    }
  });
}

// Labels the slots in code order and returns the first position of each code. Sorted, codes
// follow the slots (the missing slot is the last); otherwise the first sights, which a bit per
// element puts in order in one pass over the slots and one over the bits.
template <class Code, class Slot>
std::vector<std::int64_t> LabelSlots(const Slot& slot_of, std::size_t count, bool sort,
                                     const std::vector<std::uint64_t>& first,
                                     std::vector<Code>& labels) {
  const std::atomic<bool>* const cancel = CancelFlag();
  std::vector<std::int64_t> order;
  if (sort) {
    for (std::size_t slot = 0; slot < first.size(); ++slot) {
      if (slot % kPieceElements == 0) StopIfCancelled(cancel);
      if (first[slot] == kUnseen) continue;
      labels[slot] = static_cast<Code>(order.size());
      order.push_back(static_cast<std::int64_t>(first[slot]));
    }
    return order;
  }
  std::vector<std::uint64_t> sights((count + 63) / 64, 0);
  std::size_t distinct = 0;
  for (std::size_t slot = 0; slot < first.size(); ++slot) {
    if (slot % kPieceElements == 0) StopIfCancelled(cancel);
    const std::uint64_t at = first[slot];
    if (at == kUnseen) continue;
    sights[at / 64] |= std::uint64_t{1} << (at % 64);
    ++distinct;
  }
  order.reserve(distinct);
  for (std::size_t word = 0; word < sights.size(); ++word) {
    if (word % kPieceElements == 0) StopIfCancelled(cancel);
    for (std::uint64_t bits = sights[word]; bits != 0; bits &= bits - 1) {
      const std::size_t at = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      labels[slot_of(at)] = static_cast<Code>(order.size());
      order.push_back(static_cast<std::int64_t>(at));
    }
  }
  return order;
}

template <class Code, class T, class Access, bool kMissing>
std::optional<std::vector<std::int64_t>> Factorize(const DirectInput& input, const Access& keys,
                                                   std::uint64_t slot_limit, Code* codes) {
  const std::size_t count = input.keys.count;
  if (count == 0) return std::vector<std::int64_t>{};
  const auto [low, high] = KeyRange<T>(keys, count);
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  if (span >= slot_limit) return std::nullopt;
  const std::uint64_t missing_slot = input.code_missing ? span + 1 : kUncoded;
  const std::size_t slots = static_cast<std::size_t>(span) + 1 + (input.code_missing ? 1 : 0);
  const SlotOf<T, Access, kMissing> slot_of{keys, static_cast<std::uint64_t>(low), input.missing,
                                            missing_slot};
  std::vector<std::uint64_t> first(slots, kUnseen);
  FindFirstSights(slot_of, count, first);
  std::vector<Code> labels(slots);
  std::vector<std::int64_t> order = LabelSlots(slot_of, count, input.sort, first, labels);
  ForEachChunk(count, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t slot = slot_of(i);
      codes[i] = slot == kUncoded ? Code{-1} : labels[slot];
    }
  });
  return order;
}

template <class Code, class T>
std::optional<std::vector<std::int64_t>> FactorizeOf(const DirectInput& input,
                                                     std::uint64_t slot_limit, Code* codes) {
  const auto* base = static_cast<const std::byte*>(input.keys.data);
  const std::ptrdiff_t stride = input.keys.stride;
  if (stride == static_cast<std::ptrdiff_t>(sizeof(T))) {
    const Elements<T, sizeof(T)> keys{base, stride};
    if (input.missing != nullptr)
      return Factorize<Code, T, decltype(keys), true>(input, keys, slot_limit, codes);
    return Factorize<Code, T, decltype(keys), false>(input, keys, slot_limit, codes);
  }
  const Elements<T, 0> keys{base, stride};
  if (input.missing != nullptr)
    return Factorize<Code, T, decltype(keys), true>(input, keys, slot_limit, codes);
  return Factorize<Code, T, decltype(keys), false>(input, keys, slot_limit, codes);
}

}  // namespace

template <class Code>
std::optional<std::vector<std::int64_t>> DirectFactorize(const DirectInput& input,
                                                         std::uint64_t slot_limit, Code* codes) {
  const bool is_signed = input.keys.is_signed;
  switch (input.keys.bits) {
    case 8:
      return is_signed ? FactorizeOf<Code, std::int8_t>(input, slot_limit, codes)
                       : FactorizeOf<Code, std::uint8_t>(input, slot_limit, codes);
    case 16:
      return is_signed ? FactorizeOf<Code, std::int16_t>(input, slot_limit, codes)
                       : FactorizeOf<Code, std::uint16_t>(input, slot_limit, codes);
    case 32:
      return is_signed ? FactorizeOf<Code, std::int32_t>(input, slot_limit, codes)
                       : FactorizeOf<Code, std::uint32_t>(input, slot_limit, codes);
    case 64:
      return is_signed ? FactorizeOf<Code, std::int64_t>(input, slot_limit, codes)
                       : FactorizeOf<Code, std::uint64_t>(input, slot_limit, codes);
    default:
      return std::nullopt;
  }
}

template std::optional<std::vector<std::int64_t>> DirectFactorize(const DirectInput&, std::uint64_t,
                                                                  std::int64_t*);
template std::optional<std::vector<std::int64_t>> DirectFactorize(const DirectInput&, std::uint64_t,
                                                                  std::int32_t*);

}  // namespace orza_python
