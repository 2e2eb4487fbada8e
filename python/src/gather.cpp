#include "gather.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

#include "parallel.h"

namespace orza_python {

namespace {

// How many rows ahead a source element is fetched: the reads are random, and fetching ahead
// lets the misses of sources beyond the cache overlap.
constexpr std::size_t kAhead = 16;

// One column's rows [begin, end): each source element converted to Out, rows of -1 (where the
// column takes a fill) given `filler`; false when some row is neither a row nor such a -1.
template <class Source, class Out>
bool GatherAs(const GatherColumn& column, const std::int64_t* rows, std::size_t begin,
              std::size_t end, Out filler) {
  const Source* source = static_cast<const Source*>(column.source);
  Out* out = static_cast<Out*>(column.out);
  const std::size_t count = column.source_count;
  const std::size_t fetched = end > kAhead ? std::max(begin, end - kAhead) : begin;
  bool good = true;
  for (std::size_t i = begin; i < end; ++i) {
    if (i < fetched) {
      const std::uint64_t ahead = static_cast<std::uint64_t>(rows[i + kAhead]);
      if (ahead < count) __builtin_prefetch(source + ahead);
    }
    const std::int64_t row = rows[i];
    if (static_cast<std::uint64_t>(row) < count) {
      out[i] = static_cast<Out>(source[row]);
    } else {
      good &= row == -1 && column.fill;
      out[i] = filler;
    }
  }
  return good;
}

// The element's bits as they are, missing rows given the column's fill bits.
template <class Element>
bool GatherBits(const GatherColumn& column, const std::int64_t* rows, std::size_t begin,
                std::size_t end) {
  Element filler;
  std::memcpy(&filler, &column.fill_bits, sizeof filler);
  return GatherAs<Element, Element>(column, rows, begin, end, filler);
}

// Integers as float64, missing rows NaN (as pandas' take fills an integer column).
template <class Integer>
bool GatherToDouble(const GatherColumn& column, const std::int64_t* rows, std::size_t begin,
                    std::size_t end) {
  return GatherAs<Integer, double>(column, rows, begin, end,
                                   std::numeric_limits<double>::quiet_NaN());
}

bool GatherPiece(const GatherColumn& column, const std::int64_t* rows, std::size_t begin,
                 std::size_t end) {
  if (column.kind == GatherKind::kBits) {
    switch (column.itemsize) {
      case 1:
        return GatherBits<std::uint8_t>(column, rows, begin, end);
      case 2:
        return GatherBits<std::uint16_t>(column, rows, begin, end);
      case 4:
        return GatherBits<std::uint32_t>(column, rows, begin, end);
      default:
        return GatherBits<std::uint64_t>(column, rows, begin, end);
    }
  }
  switch (static_cast<int>(column.itemsize) * (column.is_signed ? 1 : -1)) {
    case 1:
      return GatherToDouble<std::int8_t>(column, rows, begin, end);
    case 2:
      return GatherToDouble<std::int16_t>(column, rows, begin, end);
    case 4:
      return GatherToDouble<std::int32_t>(column, rows, begin, end);
    case 8:
      return GatherToDouble<std::int64_t>(column, rows, begin, end);
    case -1:
      return GatherToDouble<std::uint8_t>(column, rows, begin, end);
    case -2:
      return GatherToDouble<std::uint16_t>(column, rows, begin, end);
    case -4:
      return GatherToDouble<std::uint32_t>(column, rows, begin, end);
    default:
      return GatherToDouble<std::uint64_t>(column, rows, begin, end);
  }
}

constexpr unsigned kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr unsigned kDigits = (32 + kDigitBits - 1) / kDigitBits;

inline std::size_t Digit(std::uint32_t word, unsigned digit) {
  return (word >> (digit * kDigitBits)) & (kBuckets - 1);
}

}  // namespace

bool GatherColumns(const std::vector<GatherColumn>& columns, const std::int64_t* rows,
                   std::size_t count) {
  std::atomic<bool> good{true};
  ForEachChunk(count, [&](std::size_t begin, std::size_t end, std::size_t) {
    // Column by column within a piece: one source's elements at a time in the cache.
    bool piece_good = true;
    for (const GatherColumn& column : columns) {
      piece_good &= GatherPiece(column, rows, begin, end);
    }
    if (!piece_good) good.store(false, std::memory_order_relaxed);
  });
  return good.load();
}

void StableOrderOfWords(const std::uint32_t* words, std::size_t count, std::int64_t* order,
                        std::uint32_t* sorted) {
  // Each element moves as one 64-bit item, its word above its position: one write stream per
  // bucket. Each thread's chunk keeps its own bucket counts of the order so far, so that the
  // chunks scatter side by side and equal words stay in position order: chunk c's elements of
  // a bucket follow those of the chunks before it.
  std::vector<std::array<std::size_t, kBuckets>> counts(kMaxThreads);
  // Buffer 0 is `order` itself (as many 64-bit elements), buffer 1 is left uninitialised:
  // every element is written before it is read.
  std::unique_ptr<std::uint64_t[]> spare;
  std::uint64_t* items[2] = {reinterpret_cast<std::uint64_t*>(order), nullptr};
  int current = -1;  // which buffer holds the order so far; -1: the words in position order
  const auto word_at = [&](std::size_t i) {
    return current < 0 ? words[i] : static_cast<std::uint32_t>(items[current][i] >> 32);
  };
  for (unsigned digit = 0; digit < kDigits; ++digit) {
    for (auto& histogram : counts) histogram.fill(0);
    ForEachChunk(count, [&](std::size_t begin, std::size_t end, std::size_t chunk) {
      std::array<std::size_t, kBuckets>& histogram = counts[chunk];
      for (std::size_t i = begin; i < end; ++i) ++histogram[Digit(word_at(i), digit)];
    });
    // A digit that every word shares moves nothing.
    bool shared = false;
    for (std::size_t bucket = 0; bucket < kBuckets && !shared; ++bucket) {
      std::size_t total = 0;
      for (const auto& histogram : counts) total += histogram[bucket];
      shared = total == count;
    }
    if (shared) continue;
    std::size_t offset = 0;
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
      for (std::size_t chunk = 0; chunk < kMaxThreads; ++chunk) {
        const std::size_t here = counts[chunk][bucket];
        counts[chunk][bucket] = offset;
        offset += here;
      }
    }
    const int target = current == 0 ? 1 : 0;
    if (items[target] == nullptr) {
      spare.reset(new std::uint64_t[count]);
      items[target] = spare.get();
    }
    std::uint64_t* to = items[target];
    const std::uint64_t* from = current < 0 ? nullptr : items[current];
    ForEachChunk(count, [&](std::size_t begin, std::size_t end, std::size_t chunk) {
      std::array<std::size_t, kBuckets>& place = counts[chunk];
      for (std::size_t i = begin; i < end; ++i) {
        const std::uint64_t item = from ? from[i] : (std::uint64_t{words[i]} << 32) | i;
        to[place[Digit(static_cast<std::uint32_t>(item >> 32), digit)]++] = item;
      }
    });
    current = target;
  }
  ForEachChunk(count, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t i = begin; i < end; ++i) {
      if (current < 0) {
        order[i] = static_cast<std::int64_t>(i);
        if (sorted) sorted[i] = words[i];
        continue;
      }
      const std::uint64_t item = items[current][i];  // may be order[i] itself
      order[i] = static_cast<std::int64_t>(item & 0xFFFFFFFFu);
      if (sorted) sorted[i] = static_cast<std::uint32_t>(item >> 32);
    }
  });
}

}  // namespace orza_python
