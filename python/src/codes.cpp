#include "codes.h"

#include "parallel.h"

namespace orza_python {

namespace {

constexpr unsigned kNotFound = 0xFFFFFFFFu;

// The slot of element i in a table of distinct + 2 labels, or -1 for an uncoded missing one.
inline std::int64_t Slot(const DenseCodes& input, std::size_t i) {
  if (input.missing != nullptr && input.missing[i]) {
    return input.code_missing ? std::int64_t{input.distinct} + 1 : -1;
  }
  const unsigned index = input.dense[i];
  return index == kNotFound ? std::int64_t{input.distinct} : std::int64_t{index};
}

}  // namespace

std::vector<std::int64_t> FirstAppearance(const DenseCodes& input, std::int64_t* codes) {
  // One pass in order: the first sight of an index takes the next label. The label table is
  // the distinct count long, so it stays in cache where the keys do not.
  std::vector<std::int64_t> labels(std::size_t{input.distinct} + 2, -1);
  std::vector<std::int64_t> first;
  first.reserve(std::size_t{input.distinct} + 2);
  if (input.missing == nullptr) {
    for (std::size_t i = 0; i < input.count; ++i) {
      const unsigned index = input.dense[i];
      const std::size_t slot = index == kNotFound ? input.distinct : index;
      std::int64_t label = labels[slot];
      if (label < 0) {
        label = static_cast<std::int64_t>(first.size());
        labels[slot] = label;
        first.push_back(static_cast<std::int64_t>(i));
      }
      codes[i] = label;
    }
    return first;
  }
  for (std::size_t i = 0; i < input.count; ++i) {
    const std::int64_t slot = Slot(input, i);
    if (slot < 0) {
      codes[i] = -1;
      continue;
    }
    std::int64_t label = labels[static_cast<std::size_t>(slot)];
    if (label < 0) {
      label = static_cast<std::int64_t>(first.size());
      labels[static_cast<std::size_t>(slot)] = label;
      first.push_back(static_cast<std::int64_t>(i));
    }
    codes[i] = label;
  }
  return first;
}

void Relabel(const DenseCodes& input, const std::int64_t* labels, std::int64_t* codes) {
  ForEachChunk(input.count, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t slot = Slot(input, i);
      codes[i] = slot < 0 ? -1 : labels[slot];
    }
  });
}

}  // namespace orza_python
