/*
 * Turns the runs matched by probe rows into flat pair arrays in two parallel passes over the same
 * positions. The first pass validates the input and counts pairs per chunk; a running sum then
 * turns the counts into start offsets. The second pass writes without locks, since each chunk
 * fills its own range. Both passes must split the positions alike and agree on pairs per item, or
 * the ranges would overlap or leave gaps.
 */
#include "expand.h"

#include <array>
#include <atomic>

#include "parallel.h"

namespace orza_python {

namespace {

// How many positions ahead a run's first built row is fetched: the runs are random reads.
constexpr std::size_t kAhead = 16;

std::int64_t ItemAt(const RunPairs& runs, std::size_t position) {
  return runs.order ? runs.order[position] : static_cast<std::int64_t>(position);
}

}  // namespace

bool ExpandRuns(const RunPairs& runs, std::int64_t* probe_out, std::int64_t* built_out,
                std::uint32_t* words_out, std::size_t total) {
  // Without an order, every position is a probe row, so tail rows appear only through an order.
  const std::size_t positions = runs.order ? runs.order_count : runs.probes;
  std::array<std::size_t, kMaxThreads> offsets{};
  std::atomic<bool> good{true};
  // Counts each chunk's pairs, checking every item and run it reads.
  ForEachChunk(positions, [&](std::size_t begin, std::size_t end, std::size_t chunk) {
    std::size_t pairs = 0;
    bool fine = true;
    for (std::size_t p = begin; p < end; ++p) {
      // A negative item becomes a huge unsigned value, so it fails the tail check below instead of
      // indexing an array.
      const std::uint64_t item = static_cast<std::uint64_t>(ItemAt(runs, p));
      if (item < runs.probes) {
        const std::int64_t first = runs.first[item], count = runs.count[item];
        // With both values non-negative, the unsigned sum cannot wrap. A run with first 3 and
        // count 2 just fits 5 rows.
        fine &=
            count >= 0 && first >= 0 &&
            (count == 0 || static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(count) <=
                               runs.rows_count);
        pairs += count == 0 && runs.keep_unmatched ? 1 : static_cast<std::size_t>(count);
      } else {
        fine &= item - runs.probes < runs.tail_count;
        pairs += 1;
      }
    }
    offsets[chunk] += pairs;
    if (!fine) good.store(false, std::memory_order_relaxed);
  });
  std::size_t offset = 0;
  // Counts 3, 0, 2 become offsets 0, 3, 3, leaving 5 in offset to compare with total.
  for (std::size_t& chunk : offsets) {
    const std::size_t here = chunk;
    chunk = offset;
    offset += here;
  }
  // The second pass repeats no checks, so it must not start on bad input.
  if (!good.load() || offset != total) return false;
  ForEachChunk(positions, [&](std::size_t begin, std::size_t end, std::size_t chunk) {
    std::size_t k = offsets[chunk];
    for (std::size_t p = begin; p < end; ++p) {
      if (p + kAhead < end) {
        const std::uint64_t ahead = static_cast<std::uint64_t>(ItemAt(runs, p + kAhead));
        if (ahead < runs.probes && runs.count[ahead] > 0) {
          __builtin_prefetch(runs.rows + runs.first[ahead]);
        }
      }
      const std::uint64_t item = static_cast<std::uint64_t>(ItemAt(runs, p));
      std::size_t pairs = 1;
      if (item < runs.probes) {
        const std::size_t count = static_cast<std::size_t>(runs.count[item]);
        const std::int64_t probe = static_cast<std::int64_t>(item);
        if (count == 0) {
          if (runs.keep_unmatched) {
            probe_out[k] = probe;
            built_out[k] = -1;
          } else {
            pairs = 0;
          }
        } else {
          const std::int64_t* run = runs.rows + runs.first[item];
          for (std::size_t j = 0; j < count; ++j) {
            probe_out[k + j] = probe;
            built_out[k + j] = run[j];
          }
          pairs = count;
        }
      } else {
        probe_out[k] = -1;
        built_out[k] = runs.tail[item - runs.probes];
      }
      if (words_out) {
        // Words are indexed by position p, not by item.
        for (std::size_t j = 0; j < pairs; ++j) words_out[k + j] = runs.item_words[p];
      }
      k += pairs;
    }
    // Storing the end lets a further call with the same chunk number continue there, matching the
    // += in the count.
    offsets[chunk] = k;
  });
  return true;
}

}  // namespace orza_python
