#include "hash_table/hash_table.h"

#include <cmath>
#include <type_traits>

#include "common/error_check.h"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"
#include "hash_table/slots.cuh"

namespace Kesto::CuckooHashing {

namespace {
template <class Slot>
constexpr Slot EmptySlotValue();
template <>
constexpr unsigned long long EmptySlotValue<unsigned long long>() {
  return EMPTY_SLOT;
}
template <>
constexpr WideSlot EmptySlotValue<WideSlot>() {
  return WideSlot{EMPTY_WIDE_KEY, 0u, 0u};
}
}  // namespace

template <class Key>
HashTableOf<Key>::HashTableOf()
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
      build_attempts(0) {
  // The exported functions refuse an error the caller left pending; a table made directly finds
  // it here.
  ORZA_CHECK_LAST_ERROR("Failed in constructor.\n");
}

template <class Key>
HashTableOf<Key>::~HashTableOf() {
  HashTableOf::Release();
}

template <class Key>
bool HashTableOf<Key>::MakeSlots(unsigned entry_count, float space_usage, unsigned N,
                                 SlotArrays& made, bool clear) {
  if (N - 2 > 3) {
    PrintWarning("Number of hash functions must be from 2 to 5; others are unimplemented.");
    return false;
  }
  if (!std::isfinite(space_usage)) {
    PrintWarning("Space usage must be a finite number, not %f.", static_cast<double>(space_usage));
    return false;
  }
  if (MIN_SPACE_USAGE[N] > space_usage) {
    PrintLine("Minimum possible space usage for %u functions is %f.", N,
              static_cast<double>(MIN_SPACE_USAGE[N]));
    return false;
  }
  const double odd_slots = MainSlotCount(entry_count, space_usage);
  if (!FitsSlotCount(odd_slots)) {
    PrintWarning("A table of %.0f slots does not fit a 32-bit slot count.", odd_slots);
    return false;
  }
  made.slot_count = static_cast<unsigned>(odd_slots);
  const unsigned total_slots = made.slot_count + STASH_SLOT_COUNT;
  made.slots = OwnedDeviceArray<Slot>(total_slots);
  made.failure_flag = OwnedDeviceArray<unsigned>(1);
  // An empty table answers every lookup with a miss, even before its first build.
  if (clear) LaunchClearTable(total_slots, EmptySlotValue<Slot>(), made.slots.get());
  return true;
}

template <class Key>
void HashTableOf<Key>::InstallSlots(SlotArrays& made) {
  FreeDeviceArray(slots);
  FreeDeviceArray(failure_flag);
  slot_count = made.slot_count;
  slots = made.slots.release();
  failure_flag = made.failure_flag.release();
}

template <class Key>
bool HashTableOf<Key>::Initialize(unsigned entry_count, float space_usage, unsigned N) {
  return InitializeSlots(entry_count, space_usage, N, true);
}

template <class Key>
bool HashTableOf<Key>::InitializeSlots(unsigned entry_count, float space_usage, unsigned N,
                                       bool clear) {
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

template <class Key>
void HashTableOf<Key>::Release() {
  slot_count = 0;
  FreeDeviceArray(entry_slots);
  entry_slots = nullptr;
  entry_slot_count_ = 0;
  entry_slots_clear_ = false;
  FreeDeviceArray(slots);
  FreeDeviceArray(failure_flag);
  slots = nullptr;
  failure_flag = nullptr;
}

template <class Key>
typename HashTableOf<Key>::HostState HashTableOf<Key>::SaveHostState() const {
  return HostState{functions2, functions3, functions4,    functions5,
                   stash_pair, stash_size, build_attempts};
}

template <class Key>
void HashTableOf<Key>::RestoreHostState(const HostState& state) {
  functions2 = state.functions2;
  functions3 = state.functions3;
  functions4 = state.functions4;
  functions5 = state.functions5;
  stash_pair = state.stash_pair;
  stash_size = state.stash_size;
  build_attempts = state.build_attempts;
}

template <class Key>
bool HashTableOf<Key>::RefuseBuildWithoutSlots() const {
  if (slot_count != 0 && slots != nullptr) return false;
  PrintWarning("Cannot build a table that holds no slots; initialize it with entries first.");
  return true;
}

template <class Key>
bool HashTableOf<Key>::RefuseReservedKey(unsigned count, const Key* keys, unsigned* scratch) {
  if (count == 0) return false;
  ORZA_SAFE_CALL(cudaMemset(scratch, 0, sizeof(unsigned)));
  LaunchFindReservedKey(count, keys, scratch);
  unsigned found = 0;
  ORZA_SAFE_CALL(cudaMemcpy(&found, scratch, sizeof(unsigned), cudaMemcpyDeviceToHost));
  if (found == 0) return false;
  WarnOfReservedKey();
  return true;
}

template <class Key>
void HashTableOf<Key>::WarnOfReservedKey() {
  if constexpr (sizeof(Key) == sizeof(unsigned)) {
    PrintWarning(
        "Key 0xFFFFFFFF is reserved for empty slots and cannot be stored; nothing was built.");
  } else {
    PrintWarning(
        "Key 0xFFFFFFFFFFFFFFFF is reserved for empty slots and cannot be stored; nothing was "
        "built.");
  }
}

template <class Key>
void HashTableOf<Key>::DrawFunctions(uint2* stash) {
  WithFunctionCount(hash_function_count, [&](auto count) {
    DrawAttemptConstants(count, FunctionRecord<decltype(count)::value>(*this).pairs, stash);
  });
}

template <class Key>
bool HashTableOf<Key>::Build(unsigned count, const Key* keys, const unsigned* values) {
  if (RefuseBuildWithoutSlots()) return false;
  // The stash count, then (64-bit keys) the word the chains set on meeting the reserved key.
  const OwnedDeviceArray<unsigned> words(2);
  if constexpr (std::is_same_v<Slot, unsigned long long>) {
    // Checked before anything is cleared, so a refused batch leaves the table as it was.
    if (RefuseReservedKey(count, keys, words.get())) return false;
    return PlacePairs(count, keys, values, words.get());
  } else {
    // The chains look for it as they read the keys; the slots are written only after them.
    return PlacePairs(count, keys, values, words.get(), words.get() + 1);
  }
}

template <class Key>
void HashTableOf<Key>::MakeEntrySlots(unsigned total_slots) {
  // A 64-bit key and its value do not fit one word that an exchange moves: the chains move each
  // pair as its word and position in the batch, in entry slots of their own. They are kept for
  // the next build: an array of a large table's size comes fresh from the system each time it is
  // allocated, and its first touch would cost every build a page fault per page.
  if constexpr (!std::is_same_v<Slot, unsigned long long>) {
    if (entry_slot_count_ != total_slots) {
      OwnedDeviceArray<unsigned long long> made(total_slots);
      FreeDeviceArray(entry_slots);
      entry_slots = made.release();
      entry_slot_count_ = total_slots;
      entry_slots_clear_ = false;
    }
  }
}

template <class Key>
bool HashTableOf<Key>::PlacePairs(unsigned count, const Key* keys, const unsigned* values,
                                  unsigned* stash_count, unsigned* reserved_found) {
  const unsigned max_iterations = iteration_limit(count, slot_count);
  const unsigned total_slots = slot_count + STASH_SLOT_COUNT;
  MakeEntrySlots(total_slots);
  const HostState before = SaveHostState();
  if (reserved_found != nullptr) ORZA_SAFE_CALL(cudaMemset(reserved_found, 0, sizeof(unsigned)));
  bool refused = false;
  unsigned failed = 1;
  const unsigned attempts = RunAttempts([&] {
    ORZA_SAFE_CALL(cudaMemset(stash_count, 0, sizeof(unsigned)));
    DrawFunctions(&stash_pair);

    if constexpr (std::is_same_v<Slot, unsigned long long>) {
      LaunchClearTable(total_slots, EMPTY_SLOT, slots);
      WithView(slots, 0, [&](auto table) {
        LaunchCuckooHash(count, keys, values, table, max_iterations, stash_count, failure_flag,
                         nullptr);
      });
    } else {
      // Cleared unless the last placing pass left them empty (the first attempt after a build).
      if (!entry_slots_clear_) LaunchClearTable(total_slots, EMPTY_SLOT, entry_slots);
      entry_slots_clear_ = false;
      WithFunctionCount(hash_function_count, [&](auto n) {
        constexpr unsigned N = decltype(n)::value;
        const CuckooView<N, unsigned long long> entry_table{
            entry_slots, slot_count, FunctionRecord<N>(*this), stash_pair, 0};
        LaunchCuckooHashWide(count, keys, entry_table, max_iterations, stash_count, failure_flag,
                             reserved_found);
      });
    }
    ORZA_SAFE_CALL(cudaMemcpy(&failed, failure_flag, sizeof(unsigned), cudaMemcpyDeviceToHost));
    if (failed != 0 && reserved_found != nullptr) {
      unsigned found = 0;
      ORZA_SAFE_CALL(cudaMemcpy(&found, reserved_found, sizeof found, cudaMemcpyDeviceToHost));
      refused = found != 0;
    }
    return failed == 0 || refused;  // a refused batch ends the attempts
  });
  if (refused) {
    // Only the entry slots were written: the slots and the stash are the last build's.
    RestoreHostState(before);
    WarnOfReservedKey();
    return false;
  }
  if constexpr (!std::is_same_v<Slot, unsigned long long>) {
    // The slots hold the last attempt's pairs, placed or not, as the 32-bit slots do.
    LaunchPlaceWideEntries(total_slots, entry_slots, keys, values, slots);
    entry_slots_clear_ = true;
  }

  ORZA_SAFE_CALL(cudaMemcpy(&stash_size, stash_count, sizeof(unsigned), cudaMemcpyDeviceToHost));
  if (stash_size != 0 && failed == 0) PrintWarning("Stash size: %u", stash_size);
  build_attempts = attempts;

  if (attempts == BUILD_ATTEMPT_LIMIT) {
    PrintWarning("Completely failed to build");
  } else if (attempts > 1) {
    PrintWarning("Needed %u attempts to build", attempts);
  }
  ORZA_CHECK_LAST_ERROR("Error occurred during hash table build.\n");
  return failed == 0;
}

template <class Key>
void HashTableOf<Key>::Retrieve(unsigned count, const Key* keys, unsigned* results,
                                cudaStream_t stream) {
  if (slot_count == 0) {
    // Nothing was ever stored; a table without slots has no locations to probe.
    LaunchClearWords(count, 0xFFFFFFFFu, results, stream);
    return;
  }
  LaunchLookup(count, keys, results, stream);
}

template <class Key>
void HashTableOf<Key>::LaunchLookup(unsigned count, const Key* keys, unsigned* results,
                                    cudaStream_t stream) {
  WithView([&](auto table) { LaunchHashRetrieve(count, keys, table, results, stream); });
}

template class HashTableOf<unsigned>;
template class HashTableOf<unsigned long long>;

}  // namespace Kesto::CuckooHashing
