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
constexpr Value Largest() {
  if constexpr (std::is_floating_point_v<Value>) return std::numeric_limits<Value>::infinity();
  return std::numeric_limits<Value>::max();
}

template <class Value>
constexpr Value Smallest() {
  if constexpr (std::is_floating_point_v<Value>) return -std::numeric_limits<Value>::infinity();
  return std::numeric_limits<Value>::lowest();
}

// A group's accumulators side by side, so that a row touches one cache line of them, while
// the groups' accumulators fit in a core's cache; beyond, each kind of accumulator takes a pass
// of its own: the rows are read again (in order, which is cheap), but each pass misses the cache
// at most once per row. Measured at 10M rows: one pass of count, minimum and maximum for 1M
// groups took 140 ms, three passes 8-byte accumulators 40 ms.
struct CountSlot {
  std::int64_t count = 0;
};

// Sums without compensation, in float64: compensation doubles the accumulators, which costs
// more than the pass itself once they outgrow the cache (measured 107 ms against 10 ms at 1M
// groups and 10M rows).
struct PlainSumSlot {
  double plain_sum = 0;
};

struct IntSumSlot {
  std::uint64_t int_sum = 0;
};

template <class Value>
struct MinimumSlot {
  Value minimum = Largest<Value>();
};

template <class Value>
struct MaximumSlot {
  Value maximum = Smallest<Value>();
};

template <class Value>
struct FullSlot {
  std::int64_t count = 0;
  SumOf<Value> sum = 0;
  SumOf<Value> compensation = 0;
  std::uint64_t int_sum = 0;
  Value minimum = Largest<Value>();
  Value maximum = Smallest<Value>();
};

// Below this many bytes of accumulators one pass computes them all.
constexpr std::size_t kFusedBytes = std::size_t{1} << 20;

template <class Slot>
constexpr bool kCounts = requires(Slot slot) {
  slot.count;
};
template <class Slot>
constexpr bool kSums = requires(Slot slot) {
  slot.sum;
};
template <class Slot>
constexpr bool kPlainSums = requires(Slot slot) {
  slot.plain_sum;
};
template <class Slot>
constexpr bool kIntSums = requires(Slot slot) {
  slot.int_sum;
};
template <class Slot>
constexpr bool kMinima = requires(Slot slot) {
  slot.minimum;
};
template <class Slot>
constexpr bool kMaxima = requires(Slot slot) {
  slot.maximum;
};

// Rows begin .. end - 1 into `slots`; false when some code lies outside 0 .. groups - 1.
template <class Value, class Slot>
bool ReduceRows(const std::int64_t* codes, const Value* values, std::size_t begin, std::size_t end,
                std::size_t groups, Slot* slots) {
  bool in_range = true;
  for (std::size_t i = begin; i < end; ++i) {
    const auto group = static_cast<std::uint64_t>(codes[i]);
    if (group >= groups) {
      in_range = false;
      continue;
    }
    Slot& slot = slots[group];
    if (values == nullptr) {
      if constexpr (kCounts<Slot>) ++slot.count;
      continue;
    }
    const Value value = values[i];
    if constexpr (std::is_floating_point_v<Value>) {
      if (value != value) continue;  // NaN: missing
    }
    if constexpr (kCounts<Slot>) ++slot.count;
    if constexpr (kSums<Slot>) {
      AddCompensated(slot.sum, slot.compensation, static_cast<SumOf<Value>>(value));
    }
    if constexpr (kPlainSums<Slot>) slot.plain_sum += static_cast<double>(value);
    if constexpr (kIntSums<Slot> && std::is_integral_v<Value>) {
      using Wide = std::conditional_t<std::is_signed_v<Value>, std::int64_t, std::uint64_t>;
      slot.int_sum += static_cast<std::uint64_t>(static_cast<Wide>(value));
    }
    // Strict comparisons keep the first of equal values (0.0 and -0.0 among them). Written
    // unconditionally: a branch on new extremes mispredicts (3.4x slower at 1M groups).
    if constexpr (kMinima<Slot>) slot.minimum = value < slot.minimum ? value : slot.minimum;
    if constexpr (kMaxima<Slot>) slot.maximum = slot.maximum < value ? value : slot.maximum;
  }
  return in_range;
}

// Adds the accumulators of a later thread (rows after those of `into`) to `into`.
template <class Slot>
void Merge(Slot& into, const Slot& later) {
  if constexpr (kCounts<Slot>) into.count += later.count;
  if constexpr (kSums<Slot>) {
    AddCompensated(into.sum, into.compensation, later.sum - later.compensation);
  }
  if constexpr (kPlainSums<Slot>) into.plain_sum += later.plain_sum;
  if constexpr (kIntSums<Slot>) into.int_sum += later.int_sum;
  if constexpr (kMinima<Slot>) {
    if (later.minimum < into.minimum) into.minimum = later.minimum;
  }
  if constexpr (kMaxima<Slot>) {
    if (into.maximum < later.maximum) into.maximum = later.maximum;
  }
}

template <class Value, class Slot>
void Write(const Slot& slot, std::size_t g, const GroupOutputs& outputs) {
  if constexpr (kCounts<Slot>) outputs.counts[g] = slot.count;
  if constexpr (kSums<Slot>) {
    if (outputs.float_sums != nullptr) static_cast<SumOf<Value>*>(outputs.float_sums)[g] = slot.sum;
  }
  if constexpr (kPlainSums<Slot>) {
    static_cast<SumOf<Value>*>(outputs.float_sums)[g] = static_cast<SumOf<Value>>(slot.plain_sum);
  }
  if constexpr (kIntSums<Slot>) {
    if (outputs.int_sums != nullptr) outputs.int_sums[g] = slot.int_sum;
  }
  if constexpr (kMinima<Slot>) {
    if (outputs.minima != nullptr) static_cast<Value*>(outputs.minima)[g] = slot.minimum;
  }
  if constexpr (kMaxima<Slot>) {
    if (outputs.maxima != nullptr) static_cast<Value*>(outputs.maxima)[g] = slot.maximum;
  }
}

template <class Value, class Slot>
void Reduce(const std::int64_t* codes, std::size_t rows, std::size_t groups, const Value* values,
            const GroupOutputs& outputs) {
  const std::size_t threads = ChunkThreads(rows, ThreadsFor(rows, groups));
  std::vector<std::vector<Slot>> own(threads);
  std::atomic<bool> in_range{true};
  ForEachChunk(
      rows,
      [&](std::size_t begin, std::size_t end, std::size_t chunk) {
        // First touched by the thread that uses them.
        if (own[chunk].empty()) own[chunk].resize(groups);
        if (!ReduceRows(codes, values, begin, end, groups, own[chunk].data())) {
          in_range.store(false, std::memory_order_relaxed);
        }
      },
      threads);
  if (!in_range.load()) {
    throw std::invalid_argument("orza_hash: group codes must lie in 0 .. groups - 1");
  }
  if (own[0].empty()) own[0].resize(groups);  // no rows
  ForEachChunk(groups, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t g = begin; g < end; ++g) {
      Slot slot = own[0][g];
      for (std::size_t chunk = 1; chunk < threads; ++chunk) {
        if (!own[chunk].empty()) Merge(slot, own[chunk][g]);
      }
      Write<Value>(slot, g, outputs);
    }
  });
}

template <class Value>
void ReduceValues(const std::int64_t* codes, std::size_t rows, std::size_t groups,
                  const void* values, const GroupOutputs& outputs) {
  const auto* typed = static_cast<const Value*>(values);
  if (groups * sizeof(FullSlot<Value>) <= kFusedBytes) {
    return Reduce<Value, FullSlot<Value>>(codes, rows, groups, typed, outputs);
  }
  Reduce<Value, CountSlot>(codes, rows, groups, typed, outputs);
  if (outputs.float_sums != nullptr) {
    Reduce<Value, PlainSumSlot>(codes, rows, groups, typed, outputs);
  }
  if constexpr (std::is_integral_v<Value>) {
    if (outputs.int_sums != nullptr) Reduce<Value, IntSumSlot>(codes, rows, groups, typed, outputs);
  }
  if (outputs.minima != nullptr) {
    Reduce<Value, MinimumSlot<Value>>(codes, rows, groups, typed, outputs);
  }
  if (outputs.maxima != nullptr) {
    Reduce<Value, MaximumSlot<Value>>(codes, rows, groups, typed, outputs);
  }
}

}  // namespace

void ReduceGroups(const std::int64_t* codes, std::size_t rows, std::size_t groups,
                  const void* values, ValueKind kind, const GroupOutputs& outputs) {
  if (values == nullptr) {
    GroupOutputs counts_only;
    counts_only.counts = outputs.counts;
    Reduce<std::uint8_t, CountSlot>(codes, rows, groups, nullptr, counts_only);
    return;
  }
  switch (kind) {
    case ValueKind::kBool:
    case ValueKind::kUInt8:
      return ReduceValues<std::uint8_t>(codes, rows, groups, values, outputs);
    case ValueKind::kInt8:
      return ReduceValues<std::int8_t>(codes, rows, groups, values, outputs);
    case ValueKind::kInt16:
      return ReduceValues<std::int16_t>(codes, rows, groups, values, outputs);
    case ValueKind::kInt32:
      return ReduceValues<std::int32_t>(codes, rows, groups, values, outputs);
    case ValueKind::kInt64:
      return ReduceValues<std::int64_t>(codes, rows, groups, values, outputs);
    case ValueKind::kUInt16:
      return ReduceValues<std::uint16_t>(codes, rows, groups, values, outputs);
    case ValueKind::kUInt32:
      return ReduceValues<std::uint32_t>(codes, rows, groups, values, outputs);
    case ValueKind::kUInt64:
      return ReduceValues<std::uint64_t>(codes, rows, groups, values, outputs);
    case ValueKind::kFloat32:
      return ReduceValues<float>(codes, rows, groups, values, outputs);
    case ValueKind::kFloat64:
      return ReduceValues<double>(codes, rows, groups, values, outputs);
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
