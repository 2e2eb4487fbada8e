#include "hash_compacting/compacting_hash_table.h"

#include <cstddef>
#include <limits>
#include <type_traits>

#include "common/error_check.h"
#include "common/internal_plan.h"
#include "hash_compacting/aggregate_launchers.h"
#include "hash_compacting/compacting_launchers.h"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"
#include "hash_table/slots.cuh"
#include "internal_plans.h"

namespace Kesto::CuckooHashing {

namespace {
// Inclusive forward sum of 32-bit unsigned words.
constexpr ORZAPlanConfig kInclusiveSum{ORZA_SCAN, ORZA_ADD, ORZA_UINT,
                                       ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE};

// What a build attempt counts on the device, read back in one copy.
struct BuildCounters {
  unsigned stash;                  // keys placed in the stash
  unsigned moved_words;            // words of the moved-key list
  unsigned moved_list_incomplete;  // nonzero: the duplicate removal reads every slot
};
static_assert(sizeof(BuildCounters) == 3 * sizeof(unsigned));

// A sixteenth of the key slots, even: a longer list would cost the duplicate removal about as
// many reads as the slots themselves. The list lives in a scratch array of 32-bit words, one per
// slot: it holds half as many 64-bit keys.
template <class Key>
unsigned MovedKeyCapacity(unsigned total_slots) {
  return total_slots / 16 / (sizeof(Key) / sizeof(unsigned)) & ~1u;
}
}  // namespace

template <class Key>
CompactingTableOf<Key>::~CompactingTableOf() {
  CompactingTableOf::Release();
}

template <class Key>
bool CompactingTableOf<Key>::Initialize(unsigned entry_count, float space_usage, unsigned N) {
  const bool base_initialized = this->InitializeSlots(entry_count, space_usage, N, false);
  const std::size_t scratch_words = std::size_t{this->slot_count} + STASH_SLOT_COUNT;
  OwnedDeviceArray<Key> new_key_slots(scratch_words);
  OwnedDeviceArray<unsigned> new_flags(scratch_words);
  OwnedDeviceArray<unsigned> new_offsets(scratch_words);
  key_slots = new_key_slots.release();
  unique_flags = new_flags.release();
  unique_offsets = new_offsets.release();
  return base_initialized;
}

template <class Key>
void CompactingTableOf<Key>::ReleaseBuildResults() {
  FreeDeviceArray(distinct_keys);
  distinct_keys = nullptr;
  if (sum_plan != 0) orza::primitives::destroy_internal_plan(sum_plan);
  sum_plan = 0;
  distinct_key_count = 0;
}

template <class Key>
void CompactingTableOf<Key>::Release() {
  Base::Release();
  slots_written_ = false;
  ReleaseBuildResults();
  FreeDeviceArray(key_slots);
  FreeDeviceArray(unique_flags);
  FreeDeviceArray(unique_offsets);
  key_slots = nullptr;
  unique_flags = nullptr;
  unique_offsets = nullptr;
}

template <class Key>
bool CompactingTableOf<Key>::Build(unsigned count, const Key* keys, const unsigned*) {
  ORZA_CHECK_LAST_ERROR("Failed before attempting to build.");
  if (this->RefuseBuildWithoutSlots()) return false;
  const unsigned total_slots = slot_count + STASH_SLOT_COUNT;
  const unsigned max_iterations = iteration_limit(count, slot_count);
  // The stash count of an attempt, then the counters of its moved-key list.
  const OwnedDeviceArray<unsigned> counters(3);
  BuildCounters counts{};
  // The list lives in the scratch of the sums, which the scan writes only after it is used.
  const MovedKeysOf<Key> moved{reinterpret_cast<Key*>(unique_offsets),
                               MovedKeyCapacity<Key>(total_slots), counters.get() + 1};
  InternalPlan plan;
  if (!plan.Make(this->library_handle, kInclusiveSum, total_slots)) {
    PrintWarning("%s", "!!! Failed to create plan.");
    return false;
  }
  // The attempts write the scratch arrays and the constants, not the slots that lookups read:
  // until the compaction below, giving up restores the constants and leaves the table as it was.
  const typename Base::HostState before = this->SaveHostState();

  // The stash constants are not drawn: build, duplicate removal and lookups only need to agree
  // on one pair, and the table keeps the one it was constructed with.
  const unsigned attempts = Base::RunAttempts([&] {
    this->DrawFunctions(nullptr);
    LaunchClearKeySlots(total_slots, SlotFormat<Key>::kEmptyKey, key_slots);
    unsigned failed = 0;
    ORZA_SAFE_CALL(cudaMemcpy(failure_flag, &failed, sizeof(unsigned), cudaMemcpyHostToDevice));
    ORZA_SAFE_CALL(cudaMemset(counters.get(), 0, sizeof(counts)));
    this->WithView(key_slots, 0, [&](auto key_table) {
      LaunchCompactingBuild(count, keys, key_table, max_iterations, moved, counters.get(),
                            failure_flag);
    });
    ORZA_SAFE_CALL(cudaMemcpy(&counts, counters.get(), sizeof(counts), cudaMemcpyDeviceToHost));
    this->stash_size = counts.stash;
    if (this->stash_size != 0) PrintWarning("Stash count: %u", this->stash_size);
    ORZA_CHECK_LAST_ERROR("!!! Failed to cuckoo hash.\n");
    ORZA_SAFE_CALL(cudaMemcpy(&failed, failure_flag, sizeof(unsigned), cudaMemcpyDeviceToHost));
    return failed == 0;
  });
  this->build_attempts = attempts;
  if (attempts == BUILD_ATTEMPT_LIMIT) {
    PrintWarning("Completely failed to build.");
    return false;
  }
  if (attempts > 1) {
    PrintLine("Needed %u attempts", attempts);
  }

  this->WithView(key_slots, 0, [&](auto key_table) {
    if (counts.moved_list_incomplete != 0) {
      LaunchRemoveDuplicates(key_table, unique_flags);
    } else {
      LaunchRemoveMovedCopies(key_table, counts.moved_words, moved.keys, unique_flags);
    }
  });
  InternalScan(plan.get(), unique_offsets, unique_flags, total_slots);

  unsigned distinct = 0;
  ORZA_SAFE_CALL(cudaMemcpy(&distinct, unique_offsets + (total_slots - 1), sizeof(unsigned),
                            cudaMemcpyDeviceToHost));
  OwnedDeviceArray<Key> new_keys;
  try {
    new_keys = OwnedDeviceArray<Key>(distinct);
  } catch (const DeviceFailure&) {
    this->RestoreHostState(before);
    throw;
  }
  if (distinct != 0) {
    ORZA_SAFE_CALL(cudaMemset(new_keys.get(), 0xFF, sizeof(Key) * std::size_t{distinct}));
  }
  // What the previous build made describes a table that is gone.
  ReleaseBuildResults();
  sum_plan = plan.release();
  distinct_keys = new_keys.release();
  distinct_key_count = distinct;
  LaunchCompactDown<Key>(total_slots, this->slots, distinct_keys, key_slots, unique_offsets);
  slots_written_ = true;
  // Builds wait for their kernels: a lookup or a copy of the keys on a non-blocking stream does
  // not wait for the default stream.
  ORZA_SAFE_CALL(cudaStreamSynchronize(nullptr));
  return true;
}

template <class Key>
void CompactingTableOf<Key>::LaunchLookup(unsigned count, const Key* keys, unsigned* results,
                                          cudaStream_t stream) {
  if (!slots_written_) {
    LaunchClearWords(count, 0xFFFFFFFFu, results, stream);
    return;
  }
  this->WithView(
      [&](auto table) { LaunchCompactingRetrieve(count, keys, table, results, stream); });
}

namespace {
// The bits of an accumulator's identity: what a group starts from before its first value.
template <class Value>
unsigned long long IdentityBits(bool minimum) {
  if constexpr (std::is_same_v<Value, double>) {
    return minimum ? 0x7FF0000000000000ull : 0xFFF0000000000000ull;  // +inf, -inf
  } else {
    const Value extreme =
        minimum ? std::numeric_limits<Value>::max() : std::numeric_limits<Value>::lowest();
    return static_cast<unsigned long long>(extreme);
  }
}

// The next word of a record for an accumulator that `out` asks for, with its identity.
unsigned Place(const void* array, unsigned long long identity, AggregateLayout& layout,
               RecordIdentity& record) {
  if (array == nullptr) return AggregateLayout::kNoWord;
  record.words[layout.stride] = identity;
  return layout.stride++;
}
}  // namespace

template <class Key>
template <class Value>
void CompactingTableOf<Key>::Aggregate(unsigned count, const Key* keys, const Value* values,
                                       const AggregateArraysOf<Value>& out) {
  const unsigned groups = distinct_key_count;
  if (groups == 0) return;
  AggregateLayout layout{};
  RecordIdentity identity{};
  layout.count = Place(out.counts, 0, layout, identity);
  layout.sum = Place(out.sums, 0, layout, identity);  // 0 and 0.0 alike
  layout.minimum = Place(out.minima, IdentityBits<Value>(true), layout, identity);
  layout.maximum = Place(out.maxima, IdentityBits<Value>(false), layout, identity);
  layout.float_sum = Place(out.float_sums, 0, layout, identity);
  if (layout.stride == 0) return;
  // The records come first: a refused allocation writes nothing.
  const OwnedDeviceArray<unsigned long long> records(std::size_t{groups} * layout.stride);
  LaunchAggregateClear(groups, records.get(), layout.stride, identity);
  if (slots_written_) {
    this->WithView(
        [&](auto table) { LaunchAggregate(count, keys, values, table, records.get(), layout); });
  }
  const auto words = [](auto* array) { return reinterpret_cast<unsigned long long*>(array); };
  LaunchAggregateWriteOut(groups, records.get(), layout,
                          AggregateWords{out.counts, words(out.sums), words(out.minima),
                                         words(out.maxima), words(out.float_sums)});
  // The records are freed on return: their work must be done.
  ORZA_SAFE_CALL(cudaStreamSynchronize(nullptr));
}

#define ORZA_INSTANTIATE_COMPACTING_AGGREGATE(Key, Value)                                    \
  template void CompactingTableOf<Key>::Aggregate<Value>(unsigned, const Key*, const Value*, \
                                                         const AggregateArraysOf<Value>&);
ORZA_INSTANTIATE_COMPACTING_AGGREGATE(unsigned, long long)
ORZA_INSTANTIATE_COMPACTING_AGGREGATE(unsigned, unsigned long long)
ORZA_INSTANTIATE_COMPACTING_AGGREGATE(unsigned, double)
ORZA_INSTANTIATE_COMPACTING_AGGREGATE(unsigned long long, long long)
ORZA_INSTANTIATE_COMPACTING_AGGREGATE(unsigned long long, unsigned long long)
ORZA_INSTANTIATE_COMPACTING_AGGREGATE(unsigned long long, double)

template class CompactingTableOf<unsigned>;
template class CompactingTableOf<unsigned long long>;

}  // namespace Kesto::CuckooHashing
