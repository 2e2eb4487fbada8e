// The basic cuckoo hash table: keys of 32 or 64 bits to 32-bit values in device memory, built in
// parallel with retries, queried in batches. Base class of the compacting and multivalue tables
// of the same key width. HashTable is the table of 32-bit keys.
#pragma once

#include <utility>

#include "common/messages.h"
#include "common/owned_device_array.h"
#include "common/table_size.h"
#include "hash_functions/function_count.h"
#include "hash_table/lookup_probe.cuh"
#include "hash_table/table_object.h"
#include "orza32.h"

namespace Kesto::CuckooHashing {

template <class Key>
class HashTableOf : public TableObject {
 public:
  using KeyType = Key;
  using Slot = SlotOf<Key>;

  HashTableOf();
  ~HashTableOf() override;

  // Releases whatever the table held, then sizes it for `entry_count` entries at
  // `space_usage` slots per entry with `hash_function_count` (2..5) functions: the ceiling of
  // the product (rounded to single precision first), one more when that is even. False on a
  // refusal, after which the table holds no slots. A refused allocation throws DeviceFailure
  // (common/error_check.h); so does every recoverable device failure of the calls below.
  bool Initialize(unsigned entry_count, float space_usage, unsigned hash_function_count) override;
  // Frees the device arrays; may run any number of times.
  void Release() override;
  // Builds the table anew from `count` device pairs. False when the batch is refused or no
  // attempt placed every pair. Every allocation comes before the first change: one that is
  // refused throws with the table as it was.
  virtual bool Build(unsigned count, const Key* keys, const unsigned* values);
  // One value per query key, or ORZA_HASH_KEY_NOT_FOUND (0xFFFFFFFF). Queued on `stream`;
  // returns without waiting for it. A table without slots answers every key as absent;
  // otherwise its kind's LaunchLookup probes.
  virtual void Retrieve(unsigned count, const Key* keys, unsigned* results,
                        cudaStream_t stream = 0);

  // Fields are public so that tests and diagnostics can inspect a built table.
  unsigned slot_count;
  unsigned hash_function_count;
  Slot* slots;
  unsigned stash_size;
  uint2 stash_pair;
  Functions<2> functions2;
  Functions<3> functions3;
  Functions<4> functions4;
  Functions<5> functions5;
  unsigned* failure_flag;
  // 64-bit keys: the entry slots that a build's chains exchange (see PlacePairs), made by the
  // first build and kept with the table (slot_count + STASH_SLOT_COUNT words); null otherwise.
  unsigned long long* entry_slots = nullptr;
  // Attempts the last build ran (BUILD_ATTEMPT_LIMIT when it gave up); for reports.
  unsigned build_attempts;

  // Calls body(view) with the view of `slot_array` (the slots, or a slot array of the same
  // layout) under the table's N, its constants and `stash_count`.
  template <class ArraySlot, class Body>
  decltype(auto) WithView(ArraySlot* slot_array, unsigned stash_count, Body&& body) const {
    return WithFunctionCount(hash_function_count, [&](auto count) -> decltype(auto) {
      return body(CuckooView<decltype(count)::value, ArraySlot, Key>{
          slot_array, slot_count, FunctionRecord<decltype(count)::value>(*this), stash_pair,
          stash_count});
    });
  }
  // The view of the built table, as lookups probe it.
  template <class Body>
  decltype(auto) WithView(Body&& body) const {
    return WithView(static_cast<const Slot*>(slots), stash_size, std::forward<Body>(body));
  }

 protected:
  // New slots (cleared unless `clear` is false) and a failure flag for `entry_count` entries at
  // `space_usage`, not yet the table's: a table can make them before it changes anything.
  struct SlotArrays {
    unsigned slot_count = 0;
    OwnedDeviceArray<Slot> slots;
    OwnedDeviceArray<unsigned> failure_flag;
  };
  // False (after its message) when the sizes are refused.
  static bool MakeSlots(unsigned entry_count, float space_usage, unsigned hash_function_count,
                        SlotArrays& made, bool clear = true);
  // Initialize, with the new slots left as allocated when `clear` is false: for a kind whose
  // builds write every slot and whose lookups do not read the slots before its first build.
  bool InitializeSlots(unsigned entry_count, float space_usage, unsigned hash_function_count,
                       bool clear);
  // Frees the table's slots and takes `made` in their place.
  void InstallSlots(SlotArrays& made);
  // The attempt loop of every build: runs attempt() (which draws the constants, clears what it
  // writes, places the batch and answers whether every key found a place) until one succeeds or
  // the attempt counter reaches BUILD_ATTEMPT_LIMIT. Returns the counter: the attempts run, or
  // BUILD_ATTEMPT_LIMIT when none succeeded.
  template <class Attempt>
  static unsigned RunAttempts(Attempt&& attempt) {
    unsigned attempts = 0;
    bool placed = false;
    while (!placed && ++attempts < BUILD_ATTEMPT_LIMIT) placed = attempt();
    return attempts;
  }
  // 64-bit keys: makes the entry slots for `total_slots` slots (the main slots and the stash)
  // unless the table has them already; nothing for 32-bit keys. PlacePairs calls it first; a kind
  // that resizes its slots during a build calls it for the new size before it changes anything,
  // so that a refused allocation leaves the previous build.
  void MakeEntrySlots(unsigned total_slots);
  // The attempts of a build over the table's slots; `stash_word` is a device word for the stash
  // count. False when no attempt placed every pair. 64-bit keys: unless `reserved_found` (a
  // device word) is null, the chains refuse a batch that holds the reserved key (after
  // RefuseReservedKey's message; the table is left as it was).
  bool PlacePairs(unsigned count, const Key* keys, const unsigned* values, unsigned* stash_word,
                  unsigned* reserved_found = nullptr);

  // What a build changes on the host: the constants and the stash. A build that must give up
  // after its attempts began, before it wrote the slots, restores them.
  struct HostState {
    Functions<2> functions2;
    Functions<3> functions3;
    Functions<4> functions4;
    Functions<5> functions5;
    uint2 stash_pair;
    unsigned stash_size;
    unsigned build_attempts;
  };
  HostState SaveHostState() const;
  void RestoreHostState(const HostState& state);

  // The lookup kernel of the kind over the table's slots, as Retrieve launches it.
  virtual void LaunchLookup(unsigned count, const Key* keys, unsigned* results,
                            cudaStream_t stream);

  // True (after its message) when the table cannot take a build: it holds no slots.
  bool RefuseBuildWithoutSlots() const;
  // True (after its message) when a batch holds the reserved key of its width (EMPTY_KEY,
  // EMPTY_WIDE_KEY); `scratch` is a device word the check may use.
  static bool RefuseReservedKey(unsigned count, const Key* keys, unsigned* scratch);
  // The message of a refused reserved key.
  static void WarnOfReservedKey();
  // The constants of the table's N, filled with one attempt's fresh draws, followed by the
  // stash pair's unless `stash` is null.
  void DrawFunctions(uint2* stash);

 private:
  // The number of entry slots made (0: none).
  unsigned entry_slot_count_ = 0;
  // Whether every entry slot is empty: so after a build's placing pass, which empties them as
  // it reads them; a new array and an attempt's chains leave them to be cleared.
  bool entry_slots_clear_ = false;
  // The table's record of the constants of N functions.
  template <unsigned N, class Table>
  static auto& FunctionRecord(Table& table) {
    if constexpr (N == 2) return table.functions2;
    if constexpr (N == 3) return table.functions3;
    if constexpr (N == 4) return table.functions4;
    if constexpr (N == 5) return table.functions5;
  }
};

using HashTable = HashTableOf<unsigned>;
using WideHashTable = HashTableOf<unsigned long long>;

extern template class HashTableOf<unsigned>;
extern template class HashTableOf<unsigned long long>;

}  // namespace Kesto::CuckooHashing
