#include "memo_codes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "interrupts.h"
#include "parallel.h"

namespace orza_python {

namespace {

constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
// The slots of a table when it is made: 8 KiB of 32-bit keys, well within a core's cache.
constexpr unsigned kFirstSlotBits = 10;
constexpr std::size_t kUnused = ~std::size_t{0};

void StopIfCancelled(const std::atomic<bool>* cancel) {
  if (Cancelled(cancel)) throw CallCancelled{};
}

// Open addressing with linear probing, at most a quarter full, twice as large when it would be
// fuller: each key with the number it was given. (Half full, a third of the lookups of present
// keys probe on and mispredict: 1.3 to 1.9 times as long with 1,000 to 40,000 keys.)
template <class Key>
class Memo {
 public:
  Memo() { Resize(kFirstSlotBits); }

  // The number of `key`; a new key is given `next` (and `*inserted` is set).
  std::uint32_t Find(Key key, std::uint32_t next, bool* inserted) {
    for (std::size_t slot = Home(key);; slot = (slot + 1) & mask_) {
      Slot& held = slots_[slot];
      if (held.number == kEmpty) {
        *inserted = true;
        held = {key, next};
        if (++size_ * 4 > slots_.size()) Resize(bits_ + 1);
        return next;
      }
      if (held.key == key) {
        *inserted = false;
        return held.number;
      }
    }
  }

  // Room for `count` keys without growing.
  void Reserve(std::size_t count) {
    unsigned bits = bits_;
    while ((std::size_t{1} << bits) < count * 4) ++bits;
    if (bits > bits_) Resize(bits);
  }

 private:
  struct Slot {
    Key key;
    std::uint32_t number;
  };

  std::size_t Home(Key key) const {
    // Fibonacci hashing: the top bits of the product depend on every bit of the key.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >>
                                    (64 - bits_));
  }

  void Resize(unsigned bits) {
    std::vector<Slot> old(std::size_t{1} << bits, Slot{Key{}, kEmpty});
    old.swap(slots_);
    bits_ = bits;
    mask_ = slots_.size() - 1;
    for (const Slot& held : old) {
      if (held.number == kEmpty) continue;
      std::size_t slot = Home(held.key);
      while (slots_[slot].number != kEmpty) slot = (slot + 1) & mask_;
      slots_[slot] = held;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  unsigned bits_ = 0;
};

// What one chunk found: its elements, the key of each local number (any key for the missing
// one) and the position of its first sight.
template <class Key>
struct Chunk {
  std::size_t begin = kUnused;
  std::size_t end = 0;
  Memo<Key> memo;
  std::vector<Key> keys;
  std::vector<std::uint64_t> first;
  std::uint32_t missing_number = kEmpty;
};

// Local numbers: each chunk on a thread of its own, coded through its own memo. Returns false
// when a chunk has more than `most` distinct keys.
template <class T, class Key, class Code, bool kMissing>
bool NumberChunks(const MemoInput& input, std::size_t most, std::vector<Chunk<Key>>& chunks,
                  Code* codes) {
  const auto* base = static_cast<const std::byte*>(input.keys.data);
  const std::ptrdiff_t stride = input.keys.stride;
  std::atomic<bool> too_distinct{false};
  ForEachChunk(input.keys.count, [&](std::size_t begin, std::size_t end, std::size_t index) {
    Chunk<Key>& chunk = chunks[index];
    chunk.begin = std::min(chunk.begin, begin);
    chunk.end = std::max(chunk.end, end);
    if (too_distinct.load(std::memory_order_relaxed)) return;
    for (std::size_t i = begin; i < end; ++i) {
      if constexpr (kMissing) {
        if (input.missing[i]) {
          if (!input.code_missing) {
            codes[i] = Code{-1};
            continue;
          }
          if (chunk.missing_number == kEmpty) {
            chunk.missing_number = static_cast<std::uint32_t>(chunk.first.size());
            chunk.keys.push_back(Key{});
            chunk.first.push_back(i);
          }
          codes[i] = static_cast<Code>(chunk.missing_number);
          continue;
        }
      }
      T value;
      std::memcpy(&value, base + static_cast<std::ptrdiff_t>(i) * stride, sizeof value);
      const auto key = static_cast<Key>(value);  // exact: the width of T at most
      bool inserted = false;
      const auto next = static_cast<std::uint32_t>(chunk.first.size());
      const std::uint32_t number = chunk.memo.Find(key, next, &inserted);
      if (inserted) {
        chunk.keys.push_back(key);
        chunk.first.push_back(i);
        // Every thread stops at its next new key once one has given up.
        if (chunk.first.size() > most || too_distinct.load(std::memory_order_relaxed)) {
          too_distinct.store(true, std::memory_order_relaxed);
          return;
        }
      }
      codes[i] = static_cast<Code>(number);
    }
  });
  return !too_distinct.load();
}

template <class T, class Code, bool kMissing>
std::optional<std::vector<std::int64_t>> Factorize(const MemoInput& input, Code* codes) {
  using Key = std::conditional_t<(sizeof(T) > 4), std::uint64_t, std::uint32_t>;
  const std::size_t count = input.keys.count;
  if (count >= kEmpty) return std::nullopt;  // numbers are 32-bit
  // Of all the elements, not of a chunk's: more threads make shorter chunks, not more keys.
  const std::size_t most = std::min(
      input.most_keys, static_cast<std::size_t>(input.most_distinct * static_cast<double>(count)));
  std::vector<Chunk<Key>> chunks(kMaxThreads);
  if (!NumberChunks<T, Key, Code, kMissing>(input, most, chunks, codes)) return std::nullopt;
  StopIfCancelled(CancelFlag());
  // The chunks merged in order: the keys a chunk sees first get the next numbers, in the order
  // of their first sights there. The first chunk's numbers are so its own.
  std::size_t total = 0;
  for (const Chunk<Key>& chunk : chunks) total += chunk.first.size();
  Memo<Key> memo;
  memo.Reserve(total);
  std::vector<std::int64_t> first;
  std::vector<Key> keys;  // of each global number (any key for the missing one)
  std::uint32_t missing_number = kEmpty;
  std::vector<std::vector<Code>> numbers(chunks.size());
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    const Chunk<Key>& chunk = chunks[index];
    std::vector<Code>& to = numbers[index];
    to.resize(chunk.first.size());
    for (std::size_t local = 0; local < chunk.first.size(); ++local) {
      const auto next = static_cast<std::uint32_t>(first.size());
      bool inserted = false;
      std::uint32_t number;
      if (local == chunk.missing_number) {
        inserted = missing_number == kEmpty;
        if (inserted) missing_number = next;
        number = missing_number;
      } else {
        number = memo.Find(chunk.keys[local], next, &inserted);
      }
      if (inserted) {
        first.push_back(static_cast<std::int64_t>(chunk.first[local]));
        keys.push_back(chunk.keys[local]);
      }
      to[local] = static_cast<Code>(number);
    }
  }
  bool first_chunk_kept = true;
  if (input.sort) {
    // Numbered again in ascending order of the keys (as T orders them), the missing one last.
    std::vector<std::uint32_t> order(first.size());
    for (std::size_t number = 0; number < order.size(); ++number) {
      order[number] = static_cast<std::uint32_t>(number);
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (a == missing_number || b == missing_number) return b == missing_number && a != b;
      return static_cast<T>(keys[a]) < static_cast<T>(keys[b]);
    });
    std::vector<Code> rank(order.size());
    std::vector<std::int64_t> sorted_first(order.size());
    for (std::size_t position = 0; position < order.size(); ++position) {
      rank[order[position]] = static_cast<Code>(position);
      sorted_first[position] = first[order[position]];
    }
    first.swap(sorted_first);
    for (std::vector<Code>& to : numbers) {
      for (Code& number : to) number = rank[static_cast<std::size_t>(number)];
    }
    first_chunk_kept = false;
  }
  // Local numbers to global ones, where they differ (unsorted: every chunk but the first).
  ForEachChunk(count, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t index = first_chunk_kept ? 1 : 0; index < chunks.size(); ++index) {
      const Chunk<Key>& chunk = chunks[index];
      const std::size_t from = std::max(begin, chunk.begin);
      const std::size_t to = std::min(end, chunk.end);
      const Code* global = numbers[index].data();
      for (std::size_t i = from; i < to; ++i) {
        const Code local = codes[i];
        if constexpr (kMissing) {
          if (local < 0) continue;
        }
        codes[i] = global[local];
      }
    }
  });
  return first;
}

template <class T, class Code>
std::optional<std::vector<std::int64_t>> FactorizeOf(const MemoInput& input, Code* codes) {
  if (input.missing != nullptr) return Factorize<T, Code, true>(input, codes);
  return Factorize<T, Code, false>(input, codes);
}

}  // namespace

template <class Code>
std::optional<std::vector<std::int64_t>> MemoFactorize(const MemoInput& input, Code* codes) {
  const bool is_signed = input.keys.is_signed;
  switch (input.keys.bits) {
    case 8:
      return is_signed ? FactorizeOf<std::int8_t>(input, codes)
                       : FactorizeOf<std::uint8_t>(input, codes);
    case 16:
      return is_signed ? FactorizeOf<std::int16_t>(input, codes)
                       : FactorizeOf<std::uint16_t>(input, codes);
    case 32:
      return is_signed ? FactorizeOf<std::int32_t>(input, codes)
                       : FactorizeOf<std::uint32_t>(input, codes);
    case 64:
      return is_signed ? FactorizeOf<std::int64_t>(input, codes)
                       : FactorizeOf<std::uint64_t>(input, codes);
    default:
      return std::nullopt;
  }
}

template std::optional<std::vector<std::int64_t>> MemoFactorize(const MemoInput&, std::int64_t*);
template std::optional<std::vector<std::int64_t>> MemoFactorize(const MemoInput&, std::int32_t*);

}  // namespace orza_python
