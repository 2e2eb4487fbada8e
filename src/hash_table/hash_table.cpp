/*
 * Sizes, fills and queries a cuckoo table whose slots live on the device, while the hash constants
 * and counters stay in host members. MakeSlots allocates beside the current table and InstallSlots
 * swaps the result in, so a refused size costs nothing already held. A build first passes its
 * refusals, then PlacePairs repeats whole attempts with fresh constants until the device failure
 * flag reads 0. Lookups must hash with the constants of the attempt that succeeded, which is why
 * these remain in the members. Initialization has to come before a build; without main slots,
 * builds are refused and lookups answer misses.
 */
#include "hash_table/hash_table.h"

#include <cmath>

#include "common/error_check.h"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"
#include "hash_table/slots.cuh"

namespace Kesto::CuckooHashing {

HashTable::HashTable()
    : slot_count(0),
      hash_function_count(0),
      slots(nullptr),
      stash_size(0),
      stash_pair{0, 0},
      functions2{},
      functions3{},
      functions4{},
      functions5{},
      failure_flag(nullptr),
      library_handle(0),
      build_attempts(0) {
  // The exported functions refuse an error the caller left pending; a table made directly finds
  // it here.
  ORZA_CHECK_LAST_ERROR("Failed in constructor.\n");
}

HashTable::~HashTable() {
  HashTable::Release();
}

bool HashTable::MakeSlots(unsigned entry_count, float space_usage, unsigned N, SlotArrays& made,
                          bool clear) {
  // Unsigned wraparound makes one test cover both ends: N = 1 becomes 4294967295 and is refused,
  // while 2 to 5 become 0 to 3. It must precede the indexing of MIN_SPACE_USAGE, which has six
  // elements.
  if (N - 2 > 3) {
    PrintWarning("Number of hash functions must be from 2 to 5; others are unimplemented.");
    return false;
  }
  // A NaN would pass the minimum test below, because comparisons with NaN are false.
  if (!std::isfinite(space_usage)) {
    PrintWarning("Space usage must be a finite number, not %f.", static_cast<double>(space_usage));
    return false;
  }
  if (MIN_SPACE_USAGE[N] > space_usage) {
    PrintLine("Minimum possible space usage for %u functions is %f.", N,
              static_cast<double>(MIN_SPACE_USAGE[N]));
    return false;
  }
  // For example, 1000 entries at 1.25 give 1250, raised to the odd 1251; with the stash, 1352
  // slots are allocated. Zero entries leave only the 101 stash slots.
  const double odd_slots = MainSlotCount(entry_count, space_usage);
  if (!FitsSlotCount(odd_slots)) {
    PrintWarning("A table of %.0f slots does not fit a 32-bit slot count.", odd_slots);
    return false;
  }
  made.slot_count = static_cast<unsigned>(odd_slots);
  const unsigned total_slots = made.slot_count + STASH_SLOT_COUNT;
  made.slots = OwnedDeviceArray<unsigned long long>(total_slots);
  made.failure_flag = OwnedDeviceArray<unsigned>(1);
  // An empty table answers every lookup with a miss, even before its first build.
  if (clear) LaunchClearTable(total_slots, EMPTY_SLOT, made.slots.get());
  return true;
}

// Takes ownership from `made`. Nothing here allocates, so once the old arrays are freed no refused
// allocation can interrupt the exchange.
void HashTable::InstallSlots(SlotArrays& made) {
  FreeDeviceArray(slots);
  FreeDeviceArray(failure_flag);
  slot_count = made.slot_count;
  slots = made.slots.release();
  failure_flag = made.failure_flag.release();
}

bool HashTable::Initialize(unsigned entry_count, float space_usage, unsigned N) {
  return InitializeSlots(entry_count, space_usage, N, true);
}

bool HashTable::InitializeSlots(unsigned entry_count, float space_usage, unsigned N, bool clear) {
  // The virtual call also frees a derived table's arrays. It runs before the sizes are checked, so
  // a refused initialization leaves the table empty.
  Release();
  SlotArrays made;
  if (!MakeSlots(entry_count, space_usage, N, made, clear)) return false;
  hash_function_count = N;
  InstallSlots(made);
  // The slots' clear is queued on the default stream; work on a non-blocking stream would not
  // wait for it, so the table is handed out only once it has run.
  ORZA_SAFE_CALL(cudaStreamSynchronize(nullptr));
  return true;
}

void HashTable::Release() {
  slot_count = 0;
  FreeDeviceArray(slots);
  FreeDeviceArray(failure_flag);
  slots = nullptr;
  failure_flag = nullptr;
}

// Covers host state only. Restoring it makes sense only while the slots still hold what was built
// with these constants.
HashTable::HostState HashTable::SaveHostState() const {
  return HostState{functions2, functions3, functions4,    functions5,
                   stash_pair, stash_size, build_attempts};
}

void HashTable::RestoreHostState(const HostState& state) {
  functions2 = state.functions2;
  functions3 = state.functions3;
  functions4 = state.functions4;
  functions5 = state.functions5;
  stash_pair = state.stash_pair;
  stash_size = state.stash_size;
  build_attempts = state.build_attempts;
}

bool HashTable::RefuseBuildWithoutSlots() const {
  // Both tests matter: a table sized for 0 entries has a stash allocation but a slot_count of 0.
  if (slot_count != 0 && slots != nullptr) return false;
  PrintWarning("Cannot build a table that holds no slots; initialize it with entries first.");
  return true;
}

// `scratch` is one device word, overwritten unless `count` is 0. The blocking copy back makes the
// host wait for the search.
bool HashTable::RefuseReservedKey(unsigned count, const unsigned* keys, unsigned* scratch) {
  if (count == 0) return false;
  ORZA_SAFE_CALL(cudaMemset(scratch, 0, sizeof(unsigned)));
  LaunchFindReservedKey(count, keys, scratch);
  unsigned found = 0;
  ORZA_SAFE_CALL(cudaMemcpy(&found, scratch, sizeof(unsigned), cudaMemcpyDeviceToHost));
  if (found == 0) return false;
  PrintWarning(
      "Key 0xFFFFFFFF is reserved for empty slots and cannot be stored; nothing was built.");
  return true;
}

void HashTable::DrawFunctions(uint2* stash) {
  WithFunctionCount(hash_function_count, [&](auto count) {
    DrawAttemptConstants(count, FunctionRecord<decltype(count)::value>(*this).pairs, stash);
  });
}

bool HashTable::Build(unsigned count, const unsigned* keys, const unsigned* values) {
  if (RefuseBuildWithoutSlots()) return false;
  // One word serves twice: as scratch for the key check, then as the stash counter, which each
  // attempt zeroes again.
  const OwnedDeviceArray<unsigned> stash_word(1);
  // Checked before anything is cleared, so a refused batch leaves the table as it was.
  if (RefuseReservedKey(count, keys, stash_word.get())) return false;
  return PlacePairs(count, keys, values, stash_word.get());
}

// Callers must already have refused missing slots and the reserved key. The first attempt erases
// the previous contents, so a failure leaves no earlier build to fall back on.
bool HashTable::PlacePairs(unsigned count, const unsigned* keys, const unsigned* values,
                           unsigned* stash_count) {
  const unsigned max_iterations = iteration_limit(count, slot_count);
  // Starts nonzero so that only a flag read back as 0 counts as success.
  unsigned failed = 1;
  const unsigned attempts = RunAttempts([&] {
    ORZA_SAFE_CALL(cudaMemset(stash_count, 0, sizeof(unsigned)));
    DrawFunctions(&stash_pair);

    // Keys left by a failed attempt sit at locations chosen with the old constants, so every slot,
    // stash included, is emptied.
    LaunchClearTable(slot_count + STASH_SLOT_COUNT, EMPTY_SLOT, slots);
    WithView(slots, 0, [&](auto table) {
      LaunchCuckooHash(count, keys, values, table, max_iterations, stash_count, failure_flag,
                       nullptr);
    });
    ORZA_SAFE_CALL(cudaMemcpy(&failed, failure_flag, sizeof(unsigned), cudaMemcpyDeviceToHost));
    return failed == 0;
  });

  ORZA_SAFE_CALL(cudaMemcpy(&stash_size, stash_count, sizeof(unsigned), cudaMemcpyDeviceToHost));
  if (stash_size != 0 && failed == 0) PrintWarning("Stash size: %u", stash_size);
  build_attempts = attempts;

  // Success on the third attempt gives 3; reaching 10 means that nine attempts failed.
  if (attempts == BUILD_ATTEMPT_LIMIT) {
    PrintWarning("Completely failed to build");
  } else if (attempts > 1) {
    PrintWarning("Needed %u attempts to build", attempts);
  }
  ORZA_CHECK_LAST_ERROR("Error occurred during hash table build.\n");
  return failed == 0;
}

void HashTable::Retrieve(unsigned count, const unsigned* keys, unsigned* results,
                         cudaStream_t stream) {
  if (slot_count == 0) {
    // Nothing was ever stored; a table without slots has no locations to probe.
    LaunchClearWords(count, 0xFFFFFFFFu, results, stream);
    return;
  }
  LaunchLookup(count, keys, results, stream);
}

void HashTable::LaunchLookup(unsigned count, const unsigned* keys, unsigned* results,
                             cudaStream_t stream) {
  WithView([&](auto table) { LaunchHashRetrieve(count, keys, table, results, stream); });
}

}  // namespace Kesto::CuckooHashing
