// The keys that a build attempt moved: the only keys that can end it with two copies in the key
// slots. Key slots go from empty to a key and then only change by exchanges, so two copies of a
// key that no exchange ever evicted, and that evicted nothing when placed, would have been placed
// at the same slot (the GPU build places every input key at its first location; the host build
// at the first empty one, and the slots before it stay filled). A key of the reserved key
// (EMPTY_KEY, EMPTY_WIDE_KEY) that evicts empties a filled slot and breaks that rule: the list is
// then incomplete. When the list is complete, the duplicate removal needs to look at its keys alone
// instead of every slot.
#pragma once

#include "common/backend.cuh"
#include "hash_table/slots.cuh"

namespace Kesto::CuckooHashing {

template <class Key>
struct MovedKeysOf {
  Key* keys;  // the list, `capacity` keys (even)
  unsigned capacity;
  unsigned* counters;  // [0]: words the attempt wanted to list, [1]: nonzero once incomplete

  // An exchange of `in_hand` evicted `evicted`.
  __device__ __forceinline__ void record(Key in_hand, Key evicted) const {
    if (in_hand == SlotFormat<Key>::kEmptyKey || racy_load(counters + 1) != 0) {
      mark_incomplete();
      return;
    }
    // Keys are taken in pairs from 0, so an even capacity either holds a pair or is full.
    const unsigned at = atomicAdd(counters, 2u);
    if (at >= capacity) {
      mark_incomplete();
      return;
    }
    keys[at] = in_hand;
    keys[at + 1] = evicted;
  }
  __device__ __forceinline__ void mark_incomplete() const {
    if (racy_load(counters + 1) == 0) racy_store(counters + 1, 1u);
  }
};

using MovedKeys = MovedKeysOf<unsigned>;

}  // namespace Kesto::CuckooHashing
