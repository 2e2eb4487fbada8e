#include "hash_compacting/compacting_hash_table.h"

#include <cstddef>
#include <cstdio>

#include "common/error_check.h"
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
}  // namespace

CompactingHashTable::~CompactingHashTable() {
  CompactingHashTable::Release();
}

bool CompactingHashTable::Initialize(unsigned entry_count, float space_usage, unsigned N) {
  const bool base_initialized = HashTable::Initialize(entry_count, space_usage, N);
  const std::size_t scratch_bytes = sizeof(unsigned) * (std::size_t{slot_count} + STASH_SLOT_COUNT);
  ORZA_SAFE_CALL(cudaMalloc(&key_slots, scratch_bytes));
  ORZA_SAFE_CALL(cudaMalloc(&unique_flags, scratch_bytes));
  ORZA_SAFE_CALL(cudaMalloc(&unique_offsets, scratch_bytes));
  return base_initialized && key_slots != nullptr && unique_flags != nullptr &&
         unique_offsets != nullptr;
}

void CompactingHashTable::ReleaseBuildResults() {
  ORZA_SAFE_CALL(cudaFree(distinct_keys));
  distinct_keys = nullptr;
  if (sum_plan != 0) orza::primitives::destroy_internal_plan(sum_plan);
  sum_plan = 0;
  distinct_key_count = 0;
}

void CompactingHashTable::Release() {
  HashTable::Release();
  ReleaseBuildResults();
  ORZA_SAFE_CALL(cudaFree(key_slots));
  ORZA_SAFE_CALL(cudaFree(unique_flags));
  ORZA_SAFE_CALL(cudaFree(unique_offsets));
  key_slots = nullptr;
  unique_flags = nullptr;
  unique_offsets = nullptr;
}

bool CompactingHashTable::Build(unsigned count, const unsigned* keys, const unsigned*) {
  ORZA_CHECK_LAST_ERROR("Failed before attempting to build.");
  if (RefuseBuildWithoutSlots()) return false;
  const unsigned total_slots = slot_count + STASH_SLOT_COUNT;
  const unsigned max_iterations = iteration_limit(count, slot_count);

  // The stash constants are not drawn: build, duplicate removal and lookups only need to agree
  // on one pair, and the table keeps the one it was constructed with.
  unsigned failed = 1;
  unsigned attempts = 0;
  while (failed != 0) {
    if (++attempts == BUILD_ATTEMPT_LIMIT) {
      build_attempts = attempts;
      PrintWarning("Completely failed to build.");
      return false;
    }
    DrawFunctions(nullptr);
    LaunchClearKeySlots(total_slots, EMPTY_KEY, key_slots);
    failed = 0;
    ORZA_SAFE_CALL(cudaMemcpy(failure_flag, &failed, sizeof(unsigned), cudaMemcpyHostToDevice));

    unsigned* stash_count = nullptr;
    ORZA_SAFE_CALL(cudaMalloc(&stash_count, sizeof(unsigned)));
    ORZA_SAFE_CALL(cudaMemset(stash_count, 0, sizeof(unsigned)));
    WithView(key_slots, 0, [&](auto key_table) {
      LaunchCompactingBuild(count, keys, key_table, max_iterations, stash_count, failure_flag);
    });
    ORZA_SAFE_CALL(cudaMemcpy(&stash_size, stash_count, sizeof(unsigned), cudaMemcpyDeviceToHost));
    if (stash_size != 0) PrintWarning("Stash count: %u", stash_size);
    ORZA_SAFE_CALL(cudaFree(stash_count));
    ORZA_CHECK_LAST_ERROR("!!! Failed to cuckoo hash.\n");
    ORZA_SAFE_CALL(cudaMemcpy(&failed, failure_flag, sizeof(unsigned), cudaMemcpyDeviceToHost));
  }
  build_attempts = attempts;
  if (attempts > 1) {
    PrintLine("Needed %u attempts", attempts);
  }

  WithView(key_slots, 0, [&](auto key_table) { LaunchRemoveDuplicates(key_table, unique_flags); });

  // What the previous build made describes a table that is gone.
  ReleaseBuildResults();
  if (orza::primitives::make_internal_plan(library_handle, &sum_plan, kInclusiveSum, total_slots, 1,
                                           0) != ORZA_OK) {
    PrintWarning("%s", "!!! Failed to create plan.");
    return false;
  }
  orza::primitives::internal_scan(sum_plan, unique_offsets, unique_flags, total_slots);
  ORZA_CHECK_LAST_ERROR("!!! Scan failed.\n");

  ORZA_SAFE_CALL(cudaMemcpy(&distinct_key_count, unique_offsets + (total_slots - 1),
                            sizeof(unsigned), cudaMemcpyDeviceToHost));
  if (distinct_key_count != 0) {
    ORZA_SAFE_CALL(cudaMalloc(&distinct_keys, sizeof(unsigned) * std::size_t{distinct_key_count}));
    ORZA_SAFE_CALL(
        cudaMemset(distinct_keys, 0xFF, sizeof(unsigned) * std::size_t{distinct_key_count}));
  }
  LaunchCompactDown(total_slots, slots, distinct_keys, key_slots, unique_offsets);
  ORZA_CHECK_LAST_ERROR("Error occurred during hash table build.\n");
  return true;
}

void CompactingHashTable::Retrieve(unsigned count, const unsigned* keys, unsigned* results,
                                   cudaStream_t stream) {
  if (slot_count == 0) {
    // A table without slots has no locations to probe; nothing was ever stored.
    LaunchClearWords(count, 0xFFFFFFFFu, results, stream);
    return;
  }
  WithView([&](auto table) { LaunchCompactingRetrieve(count, keys, table, results, stream); });
}

}  // namespace Kesto::CuckooHashing
