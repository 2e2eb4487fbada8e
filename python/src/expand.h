// The row pairs of a join expanded from a multivalue table's runs: each probe row once per
// built row its key matches, written straight into the final arrays on the threads of
// parallel.h (counted first, then each chunk written from its offset), without the GIL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orza_python {

// The runs that the probe rows match and the order they are expanded in.
struct RunPairs {
  const std::int64_t* first;  // per probe row: its run's first position in `rows`
  const std::int64_t* count;  // per probe row: its run's length (0: no match)
  std::size_t probes;
  const std::int64_t* rows;  // the built rows, grouped by run
  std::size_t rows_count;
  // The items in the order they are expanded (null: the probe rows in order). An item below
  // `probes` is a probe row; probes + i stands for built row tail[i] without a probe row.
  const std::int64_t* order;
  std::size_t order_count;
  const std::int64_t* tail;
  std::size_t tail_count;
  bool keep_unmatched;  // a probe row without a match gives one pair with built row -1
  // Per position of the order: a word repeated into words_out for each of its pairs (may be
  // null, with words_out).
  const std::uint32_t* item_words;
};

// Writes pair k's probe row (-1 for a tail row) and built row (-1 for an unmatched probe row)
// to probe_out[k] and built_out[k] (and its item's word to words_out[k] when not null).
// Returns false, having written nothing, when `total` is not the number of pairs or an item,
// a run or a count lies outside its array.
bool ExpandRuns(const RunPairs& runs, std::int64_t* probe_out, std::int64_t* built_out,
                std::uint32_t* words_out, std::size_t total);

}  // namespace orza_python
