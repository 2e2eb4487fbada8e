#include "group_reduce.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "parallel.h"

namespace orza_python {

namespace {

// A thread keeps its own accumulators only when it has at least this many rows per group:
// below, setting up and merging them costs more than the rows it takes over.
constexpr std::size_t kRowsPerGroupPerThread = 2;

std::size_t ThreadsFor(std::size_t rows, std::size_t groups) {
  return std::max<std::size_t>(1,
                               rows / (kRowsPerGroupPerThread * std::max<std::size_t>(1, groups)));
}

// Adds `value` to a compensated sum, as pandas' group sums and means do (an infinite value
// makes the compensation NaN, which is reset so that later values still add).
template <class Sum>
inline void AddCompensated(Sum& sum, Sum& compensation, Sum value) {
  const Sum y = value - compensation;
  const Sum t = sum + y;
  const Sum c = (t - sum) - y;
  compensation = c == c ? c : Sum{0};
  sum = t;
}

// Float sums are of float32 for float32 values (as pandas sums them), else of float64.
template <class Value>
using SumOf = std::conditional_t<std::is_same_v<Value, float>, float, double>;

template <class Value>
struct Accumulators {
  std::vector<std::int64_t> counts;
  std::vector<SumOf<Value>> sums, compensations;
  std::vector<std::uint64_t> int_sums;
  std::vector<Value> minima, maxima;
};

template <class Value>
constexpr Value Largest() {
  if constexpr (std::is_floating_point_v<Value>) return std::numeric_limits<Value>::infinity();
  return std::numeric_limits<Value>::max();
}

template <class Value>
constexpr Value Smallest() {
  if constexpr (std::is_floating_point_v<Value>) return -std::numeric_limits<Value>::infinity();
  return std::numeric_limits<Value>::lowest();
}

// The accumulators' arrays, pointing at the outputs for the first thread.
template <class Value>
struct View {
  std::int64_t* counts;
  SumOf<Value>* sums;
  SumOf<Value>* compensations;
  std::uint64_t* int_sums;
  Value* minima;
  Value* maxima;
};

template <class Value>
View<Value> Allocate(Accumulators<Value>& own, std::size_t groups, const GroupOutputs& wanted,
                     bool use_outputs) {
  View<Value> view{};
  own.counts.assign(use_outputs ? 0 : groups, 0);
  view.counts = use_outputs ? wanted.counts : own.counts.data();
  if (use_outputs) std::fill_n(wanted.counts, groups, 0);
  if (wanted.float_sums != nullptr) {
    own.sums.assign(use_outputs ? 0 : groups, 0);
    own.compensations.assign(groups, 0);
    view.sums = use_outputs ? static_cast<SumOf<Value>*>(wanted.float_sums) : own.sums.data();
    if (use_outputs) std::fill_n(view.sums, groups, 0);
    view.compensations = own.compensations.data();
  }
  if (wanted.int_sums != nullptr) {
    own.int_sums.assign(use_outputs ? 0 : groups, 0);
    view.int_sums = use_outputs ? wanted.int_sums : own.int_sums.data();
    if (use_outputs) std::fill_n(wanted.int_sums, groups, 0);
  }
  if (wanted.minima != nullptr) {
    own.minima.assign(use_outputs ? 0 : groups, Largest<Value>());
    view.minima = use_outputs ? static_cast<Value*>(wanted.minima) : own.minima.data();
    if (use_outputs) std::fill_n(view.minima, groups, Largest<Value>());
  }
  if (wanted.maxima != nullptr) {
    own.maxima.assign(use_outputs ? 0 : groups, Smallest<Value>());
    view.maxima = use_outputs ? static_cast<Value*>(wanted.maxima) : own.maxima.data();
    if (use_outputs) std::fill_n(view.maxima, groups, Smallest<Value>());
  }
  return view;
}

// Rows begin .. end - 1 into `view`; false when some code lies outside 0 .. groups - 1.
template <class Value>
bool ReduceRows(const std::int64_t* codes, const Value* values, std::size_t begin, std::size_t end,
                std::size_t groups, const View<Value>& view) {
  bool in_range = true;
  for (std::size_t i = begin; i < end; ++i) {
    const auto group = static_cast<std::uint64_t>(codes[i]);
    if (group >= groups) {
      in_range = false;
      continue;
    }
    if (values == nullptr) {
      ++view.counts[group];
      continue;
    }
    const Value value = values[i];
    if constexpr (std::is_floating_point_v<Value>) {
      if (value != value) continue;  // NaN: missing
    }
    ++view.counts[group];
    if (view.sums != nullptr) {
      AddCompensated(view.sums[group], view.compensations[group], static_cast<SumOf<Value>>(value));
    }
    if constexpr (std::is_integral_v<Value>) {
      if (view.int_sums != nullptr) {
        using Wide = std::conditional_t<std::is_signed_v<Value>, std::int64_t, std::uint64_t>;
        view.int_sums[group] += static_cast<std::uint64_t>(static_cast<Wide>(value));
      }
    }
    // Strict comparisons keep the first of equal values (0.0 and -0.0 among them).
    if (view.minima != nullptr && value < view.minima[group]) view.minima[group] = value;
    if (view.maxima != nullptr && view.maxima[group] < value) view.maxima[group] = value;
  }
  return in_range;
}

// Adds the accumulators of later threads (rows after those of `into`) to `into`, for groups
// begin .. end - 1.
template <class Value>
void Merge(const View<Value>& into, const View<Value>& later, std::size_t begin, std::size_t end) {
  for (std::size_t g = begin; g < end; ++g) {
    into.counts[g] += later.counts[g];
    if (into.sums != nullptr) {
      AddCompensated(into.sums[g], into.compensations[g], later.sums[g] - later.compensations[g]);
    }
    if (into.int_sums != nullptr) into.int_sums[g] += later.int_sums[g];
    if (into.minima != nullptr && later.minima[g] < into.minima[g]) {
      into.minima[g] = later.minima[g];
    }
    if (into.maxima != nullptr && into.maxima[g] < later.maxima[g]) {
      into.maxima[g] = later.maxima[g];
    }
  }
}

template <class Value>
void Reduce(const std::int64_t* codes, std::size_t rows, std::size_t groups, const Value* values,
            const GroupOutputs& outputs) {
  const std::size_t threads = ChunkThreads(rows, ThreadsFor(rows, groups));
  std::vector<Accumulators<Value>> own(threads);
  std::vector<View<Value>> views(threads);
  std::vector<char> started(threads, 0);
  std::atomic<bool> in_range{true};
  ForEachChunk(
      rows,
      [&](std::size_t begin, std::size_t end, std::size_t chunk) {
        if (!started[chunk]) {  // first touch by the thread that uses them
          views[chunk] = Allocate(own[chunk], groups, outputs, chunk == 0);
          started[chunk] = 1;
        }
        if (!ReduceRows(codes, values, begin, end, groups, views[chunk])) {
          in_range.store(false, std::memory_order_relaxed);
        }
      },
      threads);
  if (!in_range.load()) {
    throw std::invalid_argument("orza_hash: group codes must lie in 0 .. groups - 1");
  }
  if (!started[0]) Allocate(own[0], groups, outputs, true);  // no rows
  if (threads == 1) return;
  ForEachChunk(groups, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t chunk = 1; chunk < threads; ++chunk) {
      if (started[chunk]) Merge(views[0], views[chunk], begin, end);
    }
  });
}

}  // namespace

void ReduceGroups(const std::int64_t* codes, std::size_t rows, std::size_t groups,
                  const void* values, ValueKind kind, const GroupOutputs& outputs) {
  if (values == nullptr) {
    GroupOutputs counts_only;
    counts_only.counts = outputs.counts;
    Reduce<std::uint8_t>(codes, rows, groups, nullptr, counts_only);
    return;
  }
  switch (kind) {
    case ValueKind::kBool:
    case ValueKind::kUInt8:
      return Reduce(codes, rows, groups, static_cast<const std::uint8_t*>(values), outputs);
    case ValueKind::kInt8:
      return Reduce(codes, rows, groups, static_cast<const std::int8_t*>(values), outputs);
    case ValueKind::kInt16:
      return Reduce(codes, rows, groups, static_cast<const std::int16_t*>(values), outputs);
    case ValueKind::kInt32:
      return Reduce(codes, rows, groups, static_cast<const std::int32_t*>(values), outputs);
    case ValueKind::kInt64:
      return Reduce(codes, rows, groups, static_cast<const std::int64_t*>(values), outputs);
    case ValueKind::kUInt16:
      return Reduce(codes, rows, groups, static_cast<const std::uint16_t*>(values), outputs);
    case ValueKind::kUInt32:
      return Reduce(codes, rows, groups, static_cast<const std::uint32_t*>(values), outputs);
    case ValueKind::kUInt64:
      return Reduce(codes, rows, groups, static_cast<const std::uint64_t*>(values), outputs);
    case ValueKind::kFloat32:
      return Reduce(codes, rows, groups, static_cast<const float*>(values), outputs);
    case ValueKind::kFloat64:
      return Reduce(codes, rows, groups, static_cast<const double*>(values), outputs);
  }
}

void FirstRows(const std::int64_t* codes, std::size_t rows, std::size_t groups,
               std::int64_t* first) {
  const std::size_t threads = ChunkThreads(rows, ThreadsFor(rows, groups));
  std::vector<std::vector<std::int64_t>> own(threads);
  std::vector<std::int64_t*> views(threads, nullptr);
  std::atomic<bool> in_range{true};
  std::fill_n(first, groups, -1);
  ForEachChunk(
      rows,
      [&](std::size_t begin, std::size_t end, std::size_t chunk) {
        if (views[chunk] == nullptr) {
          if (chunk == 0) {
            views[chunk] = first;
          } else {
            own[chunk].assign(groups, -1);
            views[chunk] = own[chunk].data();
          }
        }
        std::int64_t* seen = views[chunk];
        bool fine = true;
        for (std::size_t i = begin; i < end; ++i) {
          const auto group = static_cast<std::uint64_t>(codes[i]);
          if (group >= groups) {
            fine = false;
            continue;
          }
          if (seen[group] < 0) seen[group] = static_cast<std::int64_t>(i);
        }
        if (!fine) in_range.store(false, std::memory_order_relaxed);
      },
      threads);
  if (!in_range.load()) {
    throw std::invalid_argument("orza_hash: group codes must lie in 0 .. groups - 1");
  }
  if (threads == 1) return;
  ForEachChunk(groups, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t g = begin; g < end; ++g) {
      for (std::size_t chunk = 1; chunk < threads && first[g] < 0; ++chunk) {
        if (views[chunk] != nullptr) first[g] = views[chunk][g];
      }
    }
  });
}

}  // namespace orza_python
