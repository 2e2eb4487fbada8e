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

template <class Code>
std::vector<std::int64_t> FirstAppearance(const DenseCodes& input, Code* codes) {
  // One pass in order: the first sight of an index takes the next label. The label table is
  // the distinct count long (32-bit labels: half the cache lines of 64-bit ones), and the
  // label of the index `kAhead` elements on is fetched early, so that the misses of a table
  // larger than the caches overlap.
  constexpr std::size_t kAhead = 32;
  constexpr unsigned kUnlabelled = 0xFFFFFFFFu;
  std::vector<unsigned> labels(std::size_t{input.distinct} + 2, kUnlabelled);
  std::vector<std::int64_t> first;
  first.reserve(std::size_t{input.distinct} + 2);
  const std::size_t count = input.count;
  const unsigned* dense = input.dense;
  if (input.missing == nullptr) {
    const std::size_t fallback = input.distinct;
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) {
        const unsigned ahead = dense[i + kAhead];
        __builtin_prefetch(&labels[ahead == kNotFound ? fallback : ahead], 1);
      }
      const unsigned index = dense[i];
      const std::size_t slot = index == kNotFound ? fallback : index;
      unsigned label = labels[slot];
      if (label == kUnlabelled) {
        label = static_cast<unsigned>(first.size());
        labels[slot] = label;
        first.push_back(static_cast<std::int64_t>(i));
      }
      codes[i] = static_cast<Code>(label);
    }
    return first;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t slot = Slot(input, i);
    if (slot < 0) {
      codes[i] = -1;
      continue;
    }
    unsigned label = labels[static_cast<std::size_t>(slot)];
    if (label == kUnlabelled) {
      label = static_cast<unsigned>(first.size());
      labels[static_cast<std::size_t>(slot)] = label;
      first.push_back(static_cast<std::int64_t>(i));
    }
    codes[i] = static_cast<Code>(label);
  }
  return first;
}

template <class Code>
void Relabel(const DenseCodes& input, const std::int64_t* labels, Code* codes) {
  ForEachChunk(input.count, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t slot = Slot(input, i);
      codes[i] = static_cast<Code>(slot < 0 ? -1 : labels[slot]);
    }
  });
}

template std::vector<std::int64_t> FirstAppearance(const DenseCodes&, std::int64_t*);
template std::vector<std::int64_t> FirstAppearance(const DenseCodes&, std::int32_t*);
template void Relabel(const DenseCodes&, const std::int64_t*, std::int64_t*);
template void Relabel(const DenseCodes&, const std::int64_t*, std::int32_t*);

}  // namespace orza_python
