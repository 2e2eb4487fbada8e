// Codes of a factorisation from a compacting table's dense indices: relabelled in the order in
// which the keys first appear (as pandas.factorize numbers them), or by a given label per index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orza_python {

// The dense indices of one factorisation. Index `distinct` stands for the key 0xFFFFFFFF,
// which the table does not hold (its lookups answer 0xFFFFFFFF), and `distinct + 1` for a
// missing element (missing[i] true) when missing elements get a code of their own.
struct DenseCodes {
  const unsigned* dense;
  const bool* missing;  // null: nothing is missing
  std::size_t count;
  unsigned distinct;
  bool code_missing;  // false: missing elements are coded -1
};

// Writes codes[i], the label of element i's index, labels given in order of first appearance;
// returns the position of each label's first element. Code is std::int64_t or std::int32_t
// (the caller makes sure that the labels fit).
template <class Code>
std::vector<std::int64_t> FirstAppearance(const DenseCodes& input, Code* codes);

// Writes codes[i] = labels[index of element i], -1 for an uncoded missing element; `labels`
// has distinct + 2 entries.
template <class Code>
void Relabel(const DenseCodes& input, const std::int64_t* labels, Code* codes);

}  // namespace orza_python
