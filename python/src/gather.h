// The columns of a join's result gathered from its inputs' columns at the join's row pairs, and
// the stable order of 32-bit words that an outer join sorts its pairs by. Both run without the
// GIL on the threads of parallel.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orza_python {

// How a gathered column's elements are made from its source's.
enum class GatherKind : std::uint8_t {
  kBits,        // the element's bits (same item size); a row of -1 gets the fill's bits
  kIntToDouble  // a signed or unsigned integer as a double; a row of -1 gets NaN
};

// One column to gather: out[i] = source[rows[i]].
struct GatherColumn {
  const void* source;
  std::size_t source_count;
  void* out;
  GatherKind kind;
  unsigned itemsize;        // of the source's elements: 1, 2, 4 or 8
  bool is_signed;           // kIntToDouble: the source's integers are signed
  bool fill;                // rows of -1 are allowed (and filled)
  std::uint64_t fill_bits;  // kBits: the bits of a filled element (its low itemsize bytes)
};

// Gathers every column at `rows` (count of them), in pieces of rows on the threads. Returns
// false, having written every element (a bad row gives the fill or zero), when some row lies
// outside its column's source or is -1 for a column without fill.
bool GatherColumns(const std::vector<GatherColumn>& columns, const std::int64_t* rows,
                   std::size_t count);

// Writes order[0 .. count) with the positions of `words` in ascending order of their words,
// equal words in position order (a stable least-significant-digit radix sort), and sorted[i] =
// words[order[i]] when `sorted` is not null. `count` is below 2**32.
void StableOrderOfWords(const std::uint32_t* words, std::size_t count, std::int64_t* order,
                        std::uint32_t* sorted);

}  // namespace orza_python
