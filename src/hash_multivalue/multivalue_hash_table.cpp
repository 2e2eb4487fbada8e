/*
 * Turns a batch of pairs into runs of values grouped by key, with the inherited cuckoo table
 * mapping each distinct key to the number of its run's record. A build does its sorting, scanning
 * and allocating beside the current table, then swaps the new arrays in and places the distinct
 * keys. A lookup probes for the record number and reads that record. A null value_runs marks a
 * table without records, whatever its slots still hold.
 */
#include "hash_multivalue/multivalue_hash_table.h"

#include <cstdio>
#include <cstdlib>

#include "common/error_check.h"
#include "common/internal_plan.h"
#include "hash_multivalue/multivalue_launchers.h"
#include "internal_plans.h"

namespace Kesto::CuckooHashing {

namespace {

// Inclusive, so the last sum is the number of distinct keys.
constexpr ORZAPlanConfig kInclusiveSum{ORZA_SCAN, ORZA_ADD, ORZA_UINT,
                                       ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE};
// Sorts do not read the operator word.
template <class Key>
constexpr ORZAPlanConfig kKeyValueSort{ORZA_SORT_RADIX, ORZA_ADD,
                                       sizeof(Key) == sizeof(unsigned) ? ORZA_UINT : ORZA_UINT64,
                                       ORZA_OPTION_KEY_VALUE_PAIRS};

}  // namespace

// The base's Initialize releases before it makes anything, so the first Release runs on these
// nulls and zeros.
template <class Key>
MultivalueTableOf<Key>::MultivalueTableOf()
    : grouped_values(nullptr),
      value_count(0),
      value_runs(nullptr),
      distinct_keys(nullptr),
      space_usage(0.0f),
      sum_plan(0),
      unique_flags(nullptr),
      unique_offsets(nullptr),
      entry_count(0),
      distinct_key_count(0),
      scratch_count(0) {}

template <class Key>
MultivalueTableOf<Key>::~MultivalueTableOf() {
  MultivalueTableOf::Release();
  Base::Release();
}

template <class Key>
bool MultivalueTableOf<Key>::Initialize(unsigned count, float usage, unsigned N) {
  // This reaches the virtual Release first, so records and scratch of an earlier use are gone even
  // when the base refuses.
  const bool base_ready = Base::Initialize(count, usage, N);
  space_usage = usage;
  value_count = 0;
  entry_count = 0;
  if (!base_ready) return false;
  // By now the base has installed slots, so this refusal and the next must release them.
  if (count == 0) {
    PrintWarning("A multivalue table must be sized for at least one pair.");
    Release();
    return false;
  }
  if (!PrepareScan(count)) {
    Release();
    return false;
  }
  entry_count = count;
  return true;
}

template <class Key>
bool MultivalueTableOf<Key>::PrepareScan(unsigned count) {
  // The first build after Initialize finds scratch for entry_count elements and reuses it. Later
  // builds find none, since each build frees it, and make it for their own count.
  if (sum_plan != 0 && scratch_count >= count) return true;
  // Made in full before the old ones go, so that a refusal leaves the table as it was.
  OwnedDeviceArray<unsigned> new_offsets(count);
  OwnedDeviceArray<unsigned> new_flags(count);
  InternalPlan plan;
  if (!plan.Make(this->library_handle, kInclusiveSum, count)) {
    std::fputs("Failed to create plan.", stderr);
    return false;
  }
  if (sum_plan != 0) orza::primitives::destroy_internal_plan(sum_plan);
  FreeDeviceArray(unique_offsets);
  FreeDeviceArray(unique_flags);
  unique_offsets = new_offsets.release();
  unique_flags = new_flags.release();
  sum_plan = plan.release();
  scratch_count = count;
  return true;
}

template <class Key>
void MultivalueTableOf<Key>::DropRecords() {
  FreeDeviceArray(value_runs);
  FreeDeviceArray(grouped_values);
  FreeDeviceArray(distinct_keys);
  value_runs = nullptr;
  grouped_values = nullptr;
  distinct_keys = nullptr;
  value_count = 0;
  distinct_key_count = 0;
}

template <class Key>
bool MultivalueTableOf<Key>::Build(unsigned count, const Key* keys, const unsigned* values) {
  ORZA_CHECK_LAST_ERROR("Failed before build.");
  // Every refusal and every allocation comes before the previous build is touched, so that it
  // still answers.
  if (this->slots == nullptr && this->RefuseBuildWithoutSlots()) return false;
  if (count > entry_count) {
    PrintWarning("Cannot build from %u pairs; the table was sized for at most %u.", count,
                 entry_count);
    return false;
  }
  // failure_flag serves as the scratch word; it exists here because InstallSlots sets it together
  // with the slots checked above.
  if (Base::RefuseReservedKey(count, keys, this->failure_flag)) return false;
  // Must come before the scan, whose total is read at count - 1.
  if (count == 0) {
    DropRecords();
    return true;
  }
  if (!PrepareScan(count)) return false;
  // The scratch of a build is not kept between builds, whichever way this one ends; the next
  // one makes it before it changes anything.
  struct ScratchRelease {
    MultivalueTableOf& table;
    // Declared before the arrays below, so it runs after they are freed, on refusals and
    // exceptions too.
    ~ScratchRelease() { table.ReleaseScratch(); }
  } const scratch_release{*this};

  // The caller's arrays are only read: the sort works on copies.
  const std::size_t bytes = sizeof(unsigned) * std::size_t{count};
  OwnedDeviceArray<Key> sorted_keys(count);
  OwnedDeviceArray<unsigned> sorted_values(count);
  const OwnedDeviceArray<unsigned> stash_word(1);
  ORZA_SAFE_CALL(cudaMemcpy(sorted_keys.get(), keys, sizeof(Key) * std::size_t{count},
                            cudaMemcpyDeviceToDevice));
  ORZA_SAFE_CALL(cudaMemcpy(sorted_values.get(), values, bytes, cudaMemcpyDeviceToDevice));
  {
    InternalPlan sort_plan;
    if (!sort_plan.Make(this->library_handle, kKeyValueSort<Key>, count)) {
      std::fputs("Error in plan creation in MultivalueHashTable::build\n", stdout);
      return false;
    }
    InternalSort(sort_plan.get(), sorted_keys.get(), sorted_values.get(), count);
  }

  // For sorted keys 5 5 7 9 9 9 the flags are 1 0 1 1 0 0 and the sums 1 1 2 3 3 3. The last sum
  // gives 3 distinct keys, with records (0,2), (2,1) and (3,3).
  LaunchCheckIfUnique(sorted_keys.get(), unique_flags, count);
  InternalScan(sum_plan, unique_offsets, unique_flags, count);
  unsigned distinct = 0;
  ORZA_SAFE_CALL(
      cudaMemcpy(&distinct, unique_offsets + (count - 1), sizeof distinct, cudaMemcpyDeviceToHost));
  ORZA_CHECK_LAST_ERROR("Failed to get # unique keys");

  OwnedDeviceArray<Key> new_keys(distinct);
  OwnedDeviceArray<uint2> new_runs(distinct);
  LaunchCompactKeys(sorted_keys.get(), unique_flags, unique_offsets, new_runs.get(), new_keys.get(),
                    count);
  // The last run has no successor, so its length comes from count: 6 - 3 = 3 in the example above.
  LaunchCountValues(new_runs.get(), count, distinct);

  // The cuckoo table sized for the distinct keys, made beside the current one.
  typename Base::SlotArrays resized;
  if (!Base::MakeSlots(distinct, space_usage, this->hash_function_count, resized)) return false;
  // PlacePairs asks for this same size and then allocates nothing, so a refused allocation strikes
  // here, while the previous records still stand. Does nothing for 32-bit keys.
  this->MakeEntrySlots(resized.slot_count + STASH_SLOT_COUNT);

  // Everything is had: the previous build gives way.
  DropRecords();
  this->InstallSlots(resized);
  value_runs = new_runs.release();
  distinct_keys = new_keys.release();
  grouped_values = sorted_values.release();
  value_count = count;
  distinct_key_count = distinct;

  // The sorted keys are no longer needed; their first words become the record numbers.
  unsigned* const record_numbers = reinterpret_cast<unsigned*>(sorted_keys.get());
  bool built = false;
  try {
    LaunchPrepareIndices(distinct, record_numbers);
    built = this->PlacePairs(distinct, distinct_keys, record_numbers, stash_word.get());
  } catch (const DeviceFailure&) {
    // The slots may be half filled; dropping the records makes RetrieveMulti answer (0, 0) without
    // probing them.
    DropRecords();
    throw;
  }
  if (!built) DropRecords();
  return built;
}

template <class Key>
void MultivalueTableOf<Key>::RetrieveMulti(unsigned count, const Key* keys, uint2* results,
                                           cudaStream_t stream) {
  if (count == 0) return;
  if (value_runs == nullptr) {
    // No records: the cuckoo table is empty or holds what a failed build left in it.
    ORZA_SAFE_CALL(cudaMemsetAsync(results, 0, sizeof(uint2) * std::size_t{count}, stream));
    return;
  }
  this->WithView([&](auto table) {
    LaunchMultivalueRetrieve(count, keys, table, value_runs, results, stream);
  });
}

// The inherited lookup would hand out record numbers as if they were values.
template <class Key>
void MultivalueTableOf<Key>::Retrieve(unsigned, const Key*, unsigned*, cudaStream_t) {
  std::fputs("Wrong retrieve function.\n", stderr);
  std::exit(EXIT_FAILURE);
}

template <class Key>
void MultivalueTableOf<Key>::Release() {
  // entry_count keeps its old value, but the null slots make Build refuse before it is compared.
  Base::Release();
  DropRecords();
  ReleaseScratch();
}

template <class Key>
void MultivalueTableOf<Key>::ReleaseScratch() {
  if (sum_plan != 0) orza::primitives::destroy_internal_plan(sum_plan);
  // The zeroed handle and count make PrepareScan start afresh and keep a second release from
  // destroying the plan twice.
  sum_plan = 0;
  FreeDeviceArray(unique_offsets);
  FreeDeviceArray(unique_flags);
  unique_offsets = nullptr;
  unique_flags = nullptr;
  scratch_count = 0;
}

template class MultivalueTableOf<unsigned>;
template class MultivalueTableOf<unsigned long long>;

}  // namespace Kesto::CuckooHashing
