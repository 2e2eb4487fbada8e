#include "codes.h"

#include <algorithm>

#include "interrupts.h"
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

constexpr unsigned kUnlabelled = 0xFFFFFFFFu;
// How many elements ahead a label is fetched before it is needed.
constexpr std::size_t kAhead = 32;

// Labels elements begin .. end - 1 of a factorisation without missing elements, the first sight
// of an index taking label `next`; returns the next label. Every element takes the same path
// (first sights, a quarter of the elements when keys repeat four times, are too many to
// predict), and `first` gets a write for each, kept only by the new labels. With `kFetchAhead`
// the label of the index `kAhead` elements on is fetched early, so that the misses of a label
// table beyond the core's cache overlap; `end` is then at most the element count less kAhead.
template <bool kFetchAhead, class Code>
std::size_t LabelInOrder(const unsigned* dense, std::size_t begin, std::size_t end,
                         std::size_t next, unsigned* labels, std::int64_t* first, Code* codes,
                         std::size_t fallback) {
  for (std::size_t i = begin; i < end; ++i) {
    if constexpr (kFetchAhead) {
      const unsigned ahead = dense[i + kAhead];
      __builtin_prefetch(&labels[ahead == kNotFound ? fallback : ahead], 1);
    }
    const unsigned index = dense[i];
    const std::size_t slot = index == kNotFound ? fallback : index;
    const unsigned seen = labels[slot];
    // All ones for a first sight. Hidden from the optimiser, which would otherwise turn the
    // selection below back into a branch that mispredicts on every first sight.
    unsigned new_mask = 0u - static_cast<unsigned>(seen == kUnlabelled);
    asm("" : "+r"(new_mask));
    const unsigned label = (seen & ~new_mask) | (static_cast<unsigned>(next) & new_mask);
    labels[slot] = label;
    first[next] = static_cast<std::int64_t>(i);
    next += new_mask & 1u;
    codes[i] = static_cast<Code>(label);
  }
  return next;
}

void StopIfCancelled(const std::atomic<bool>* cancel) {
  if (Cancelled(cancel)) throw CallCancelled{};
}

}  // namespace

template <class Code>
std::vector<std::int64_t> FirstAppearance(const DenseCodes& input, Code* codes) {
  // One pass in order: the first sight of an index takes the next label. The label table is
  // the distinct count long (32-bit labels: half the cache lines of 64-bit ones).
  const std::atomic<bool>* const cancel = CancelFlag();
  std::vector<unsigned> labels(std::size_t{input.distinct} + 2, kUnlabelled);
  std::vector<std::int64_t> first;
  const std::size_t count = input.count;
  const unsigned* dense = input.dense;
  if (input.missing == nullptr) {
    // Measured on keys that repeat four times against a pass that branches on first sights
    // and fetches ahead at every size: 0.6 of its time at 100k and 1M keys, 0.5 to 0.75 at 4M;
    // against the same loop compiled to a branch on first sights: 0.57 at 100k, 0.72 at 1M.
    constexpr std::size_t kCachedLabels = std::size_t{1} << 18;  // 1 MiB of labels
    const std::size_t fallback = input.distinct;
    const std::size_t fetched =
        labels.size() > kCachedLabels && count > kAhead ? count - kAhead : 0;
    first.resize(labels.size());
    std::size_t next = 0;
    // In pieces, between which a cancelled call stops.
    for (std::size_t piece = 0; piece < count; piece += kPieceElements) {
      StopIfCancelled(cancel);
      const std::size_t end = std::min(count, piece + kPieceElements);
      const std::size_t ahead_end = std::min(end, std::max(piece, fetched));
      next = LabelInOrder<true>(dense, piece, ahead_end, next, labels.data(), first.data(), codes,
                                fallback);
      next = LabelInOrder<false>(dense, ahead_end, end, next, labels.data(), first.data(), codes,
                                 fallback);
    }
    first.resize(next);
    return first;
  }
  first.reserve(std::size_t{input.distinct} + 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i % kPieceElements == 0) StopIfCancelled(cancel);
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
