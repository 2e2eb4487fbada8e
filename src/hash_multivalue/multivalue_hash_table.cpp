#include "hash_multivalue/multivalue_hash_table.h"

#include <cstdio>
#include <cstdlib>

#include "common/error_check.h"
#include "hash_multivalue/multivalue_launchers.h"
#include "internal_plans.h"

namespace Kesto::CuckooHashing {

namespace {

constexpr ORZAPlanConfig kInclusiveSum{ORZA_SCAN, ORZA_ADD, ORZA_UINT,
                                       ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE};
// Sorts do not read the operator word.
constexpr ORZAPlanConfig kKeyValueSort{ORZA_SORT_RADIX, ORZA_ADD, ORZA_UINT,
                                       ORZA_OPTION_KEY_VALUE_PAIRS};

}  // namespace

MultivalueHashTable::MultivalueHashTable()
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

MultivalueHashTable::~MultivalueHashTable() {
  MultivalueHashTable::Release();
  HashTable::Release();
}

bool MultivalueHashTable::Initialize(unsigned count, float usage, unsigned N) {
  const bool base_ready = HashTable::Initialize(count, usage, N);
  space_usage = usage;
  value_count = 0;
  entry_count = 0;
  if (!base_ready) return false;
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

bool MultivalueHashTable::PrepareScan(unsigned count) {
  if (sum_plan != 0 && scratch_count >= count) return true;
  if (sum_plan != 0) orza::primitives::destroy_internal_plan(sum_plan);
  sum_plan = 0;
  scratch_count = 0;
  ORZA_SAFE_CALL(cudaFree(unique_offsets));
  ORZA_SAFE_CALL(cudaFree(unique_flags));
  unique_offsets = nullptr;
  unique_flags = nullptr;

  ORZA_SAFE_CALL(cudaMalloc(&unique_offsets, sizeof(unsigned) * std::size_t{count}));
  ORZA_SAFE_CALL(cudaMalloc(&unique_flags, sizeof(unsigned) * std::size_t{count}));
  if (orza::primitives::make_internal_plan(library_handle, &sum_plan, kInclusiveSum, count, 1, 0) !=
      ORZA_OK) {
    std::fputs("Failed to create plan.", stderr);
    sum_plan = 0;
    ORZA_SAFE_CALL(cudaFree(unique_offsets));
    ORZA_SAFE_CALL(cudaFree(unique_flags));
    unique_offsets = nullptr;
    unique_flags = nullptr;
    return false;
  }
  scratch_count = count;
  return true;
}

void MultivalueHashTable::DropRecords() {
  ORZA_SAFE_CALL(cudaFree(value_runs));
  ORZA_SAFE_CALL(cudaFree(grouped_values));
  ORZA_SAFE_CALL(cudaFree(distinct_keys));
  value_runs = nullptr;
  grouped_values = nullptr;
  distinct_keys = nullptr;
  value_count = 0;
  distinct_key_count = 0;
}

bool MultivalueHashTable::Build(unsigned count, const unsigned* keys, const unsigned* values) {
  ORZA_CHECK_LAST_ERROR("Failed before build.");
  // Every refusal comes before the previous build is touched, so that it still answers.
  if (slots == nullptr && RefuseBuildWithoutSlots()) return false;
  if (count > entry_count) {
    PrintWarning("Cannot build from %u pairs; the table was sized for at most %u.", count,
                 entry_count);
    return false;
  }
  if (RefuseReservedKey(count, keys, failure_flag)) return false;
  if (count == 0) {
    DropRecords();
    return true;
  }
  if (!PrepareScan(count)) return false;

  // The caller's arrays are only read: the sort works on copies.
  const std::size_t bytes = sizeof(unsigned) * std::size_t{count};
  unsigned* sorted_keys = nullptr;
  unsigned* sorted_values = nullptr;
  ORZA_SAFE_CALL(cudaMalloc(&sorted_keys, bytes));
  ORZA_SAFE_CALL(cudaMemcpy(sorted_keys, keys, bytes, cudaMemcpyDeviceToDevice));
  ORZA_SAFE_CALL(cudaMalloc(&sorted_values, bytes));
  ORZA_SAFE_CALL(cudaMemcpy(sorted_values, values, bytes, cudaMemcpyDeviceToDevice));
  ORZA_CHECK_LAST_ERROR("Failed to allocate.");

  ORZAPlanHandle sort_plan = 0;
  if (orza::primitives::make_internal_plan(library_handle, &sort_plan, kKeyValueSort, count, 1,
                                           0) != ORZA_OK) {
    std::fputs("Error in plan creation in MultivalueHashTable::build\n", stdout);
    orza::primitives::destroy_internal_plan(sort_plan);
    ORZA_SAFE_CALL(cudaFree(sorted_keys));
    ORZA_SAFE_CALL(cudaFree(sorted_values));
    return false;
  }
  orza::primitives::internal_sort(sort_plan, sorted_keys, sorted_values, count);
  orza::primitives::destroy_internal_plan(sort_plan);
  ORZA_CHECK_LAST_ERROR("Failed to sort");

  LaunchCheckIfUnique(sorted_keys, unique_flags, count);
  orza::primitives::internal_scan(sum_plan, unique_offsets, unique_flags, count);
  ORZA_CHECK_LAST_ERROR("Failed to scan");
  unsigned distinct = 0;
  ORZA_SAFE_CALL(
      cudaMemcpy(&distinct, unique_offsets + (count - 1), sizeof distinct, cudaMemcpyDeviceToHost));
  ORZA_CHECK_LAST_ERROR("Failed to get # unique keys");

  unsigned* new_keys = nullptr;
  uint2* new_runs = nullptr;
  ORZA_SAFE_CALL(cudaMalloc(&new_keys, sizeof(unsigned) * std::size_t{distinct}));
  ORZA_SAFE_CALL(cudaMalloc(&new_runs, sizeof(uint2) * std::size_t{distinct}));
  LaunchCompactKeys(sorted_keys, unique_flags, unique_offsets, new_runs, new_keys, count);
  LaunchCountValues(new_runs, count, distinct);

  // Resizes the cuckoo table for the distinct keys. Its Release drops the previous build and
  // the scratch of this one.
  if (!HashTable::Initialize(distinct, space_usage, hash_function_count)) {
    ORZA_SAFE_CALL(cudaFree(sorted_keys));
    ORZA_SAFE_CALL(cudaFree(sorted_values));
    ORZA_SAFE_CALL(cudaFree(new_keys));
    ORZA_SAFE_CALL(cudaFree(new_runs));
    value_count = 0;
    return false;
  }
  value_runs = new_runs;
  distinct_keys = new_keys;
  grouped_values = sorted_values;
  value_count = count;
  distinct_key_count = distinct;

  // The sorted keys are no longer needed; their first elements become the record numbers.
  unsigned* const record_numbers = sorted_keys;
  LaunchPrepareIndices(distinct, record_numbers);
  const bool built = HashTable::Build(distinct, distinct_keys, record_numbers);
  ORZA_SAFE_CALL(cudaFree(record_numbers));
  if (!built) DropRecords();
  return built;
}

void MultivalueHashTable::RetrieveMulti(unsigned count, const unsigned* keys, uint2* results,
                                        cudaStream_t stream) {
  if (count == 0) return;
  if (value_runs == nullptr) {
    // No records: the cuckoo table is empty or holds what a failed build left in it.
    ORZA_SAFE_CALL(cudaMemsetAsync(results, 0, sizeof(uint2) * std::size_t{count}, stream));
    return;
  }
  WithView([&](auto table) {
    LaunchMultivalueRetrieve(count, keys, table, value_runs, results, stream);
  });
}

void MultivalueHashTable::Retrieve(unsigned, const unsigned*, unsigned*, cudaStream_t) {
  std::fputs("Wrong retrieve function.\n", stderr);
  std::exit(EXIT_FAILURE);
}

void MultivalueHashTable::Release() {
  HashTable::Release();
  if (sum_plan != 0) {
    orza::primitives::destroy_internal_plan(sum_plan);
    sum_plan = 0;
  }
  // Unchecked: a failed free surfaces at the next error check.
  (void)cudaFree(value_runs);
  (void)cudaFree(grouped_values);
  (void)cudaFree(unique_offsets);
  (void)cudaFree(unique_flags);
  (void)cudaFree(distinct_keys);
  value_runs = nullptr;
  grouped_values = nullptr;
  unique_offsets = nullptr;
  unique_flags = nullptr;
  distinct_keys = nullptr;
  distinct_key_count = 0;
  scratch_count = 0;
}

}  // namespace Kesto::CuckooHashing
