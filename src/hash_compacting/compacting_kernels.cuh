// Kernels of the compacting table, for keys of either width: keys alone are cuckoo-hashed into
// key slots of their own width, every copy of a key but the first on its probe path is removed,
// and the survivors are written into the table's slots with their dense index (their rank in
// slot order). Included by the launchers only. The build, the duplicate removal and the lookup
// run as steps (see run_steps).
#pragma once

#include <cstdint>

#include "hash_compacting/moved_keys.cuh"
#include "hash_table/atomic_slots.cuh"
#include "hash_table/cuckoo_kernels.cuh"

namespace Kesto::CuckooHashing {

// One key's chain through the key slots. Meeting another copy of the key in hand ends the
// insertion: the copies merge. An input key of the reserved key (kEmptyKey) either meets an empty
// slot (and stores nothing) or displaces a key and carries that on; it reaches the stash only when
// no main-table exchange is allowed (a limit of 0 or 1), and then fails. Every main-table eviction
// is listed in `moved`.
template <unsigned N, class Key = unsigned>
struct CompactingBuildSteps {
  static constexpr Key kEmptyKey = SlotFormat<Key>::kEmptyKey;
  struct State {
    Key key;                  // the key in hand
    unsigned location;        // the slot the next step exchanges: main table, then the stash
    unsigned exchanges_left;  // main-table exchanges the chain may still make
#if !ORZA_BACKEND_CUDA
    unsigned searched;  // the input key's locations read for a copy of it so far (N: no search)
#endif
  };
  static constexpr StepAccess access = StepAccess::kExchange;
  static constexpr unsigned max_steps = 0;

  CuckooView<N, Key, Key> table;
  unsigned n_keys;
  const Key* keys;
  unsigned max_iterations;
  MovedKeysOf<Key> moved;
  unsigned* stash_count;
  unsigned* failures;

  __device__ __forceinline__ bool begin(State& state, const unsigned i) const {
    if (i >= n_keys) return false;
    // Once one key of this attempt is lost the attempt is void; later threads skip their work.
    if (racy_load(failures) != 0) return false;
    const Key key = keys[i];
    state.key = key;
    state.exchanges_left = max_iterations > 1 ? max_iterations - 1 : 0;
#if !ORZA_BACKEND_CUDA
    state.searched = state.exchanges_left != 0 && key != kEmptyKey ? 0 : N;
#endif
    if (state.exchanges_left != 0) {
      state.location = table.location(0, table.word(key));
    } else if (key == kEmptyKey) {
      racy_store(failures, 1u);
      return false;
    } else {
      state.location = table.stash_location(table.word(key));
    }
    return true;
  }
  __device__ __forceinline__ const void* next_address(const State& state) const {
    return table.slots + state.location;
  }
  __device__ __forceinline__ bool step(State& state) const {
    const bool in_stash = state.exchanges_left == 0;
    Key* const slot = table.slots + state.location;
#if !ORZA_BACKEND_CUDA
    // A slot that already holds the key in hand would give it back unchanged: a plain read
    // answers as the exchange would, without the locked instruction (most keys of a batch with
    // repeats find their first copy where it was put).
    const Key held = racy_load(slot);
    if (held == state.key) {
      if (in_stash) AtomicSlots{}.count(stash_count);
      return false;
    }
    if (state.searched < N) {
      // An input key that meets another key at its first location may have a copy at a later
      // one, where an eviction moved it: found by reads, it merges without an exchange, an
      // eviction chain and a copy for the duplicate removal. An empty location ends the
      // search (a key reaches a location only by way of a filled one before it), and the key
      // goes there: the locations before it stay filled, and no key is evicted. Only a key
      // whose every location holds another key is exchanged at its first location.
      if (held != kEmptyKey) {
        const unsigned word = table.word(state.key);
        state.location =
            ++state.searched < N ? table.location(state.searched, word) : table.location(0, word);
        return true;
      }
      state.searched = N;
    }
#endif
    const Key previous = AtomicSlots{}.exchange(slot, state.key);
    if (previous == kEmptyKey || previous == state.key) {
      if (in_stash) AtomicSlots{}.count(stash_count);
      return false;
    }
    if (in_stash) {
      // `previous` is lost; the attempt is void and the build starts over.
      racy_store(failures, 1u);
      return false;
    }
    moved.record(state.key, previous);
    state.key = previous;
    const unsigned previous_word = table.word(previous);
    state.location = --state.exchanges_left != 0
                         ? table.next_location(previous_word, state.location)
                         : table.stash_location(previous_word);
    return true;
  }
};

template <unsigned N, class Key = unsigned>
__global__ void hash_build_compacting(const unsigned n_keys, const Key* keys,
                                      const unsigned slot_count, const Functions<N> functions,
                                      const uint2 stash_pair, const unsigned max_iterations,
                                      Key* key_slots, const MovedKeysOf<Key> moved,
                                      unsigned* stash_count, unsigned* failures) {
  run_steps(CompactingBuildSteps<N, Key>{{key_slots, slot_count, functions, stash_pair, 0},
                                         n_keys,
                                         keys,
                                         max_iterations,
                                         moved,
                                         stash_count,
                                         failures});
}

// Keeps, for every key, only the copy nearest the start of its probe path (locations 0..N-1,
// then its stash slot), and flags the slots that keep one. The outcome does not depend on
// thread order: this kernel only ever empties slots, and the slot of a key's first copy is
// never emptied, so every copy's thread finds that same slot first. One step reads one of the
// key's locations.
template <unsigned N, class Key = unsigned>
struct RemoveDuplicatesSteps {
  static constexpr Key kEmptyKey = SlotFormat<Key>::kEmptyKey;
  struct State {
    unsigned slot;      // the slot this thread decides on
    Key key;            // the key it holds
    unsigned position;  // the location read next, 0 .. N - 1
    unsigned location;
  };
  static constexpr StepAccess access = StepAccess::kRead;
  static constexpr unsigned max_steps = N;

  CuckooView<N, Key, Key> table;
  unsigned total_slots;
  unsigned* unique_flags;

  __device__ __forceinline__ void decide(unsigned slot, bool keeps_first_copy) const {
    if (!keeps_first_copy) racy_store(table.slots + slot, kEmptyKey);
    unique_flags[slot] = keeps_first_copy ? 1u : 0u;
  }
  __device__ __forceinline__ bool begin(State& state, const unsigned p) const {
    if (p >= total_slots) return false;
    const Key key = racy_load(table.slots + p);
    if (key == kEmptyKey) {
      // Nothing to empty: a write would only dirty the line.
      unique_flags[p] = 0u;
      return false;
    }
    const unsigned first_location = table.location(0, table.word(key));
    if (first_location == p) {
      // The start of the key's probe path: no copy comes before it.
      unique_flags[p] = 1u;
      return false;
    }
    state = State{p, key, 0, first_location};
    return true;
  }
  __device__ __forceinline__ const void* next_address(const State& state) const {
    return table.slots + state.location;
  }
  __device__ __forceinline__ bool step(State& state) const {
    if (racy_load(table.slots + state.location) == state.key) {
      decide(state.slot, state.location == state.slot);
      return false;
    }
    if (++state.position < N) {
      state.location = table.location(state.position, table.word(state.key));
      return true;
    }
    // The stash slot is not read: when no location holds the key, this copy is in the stash.
    decide(state.slot, table.stash_location(table.word(state.key)) == state.slot);
    return false;
  }
};

template <unsigned N, class Key = unsigned>
__global__ void hash_remove_duplicates(const unsigned slot_count, const unsigned total_slots,
                                       const Functions<N> functions, const uint2 stash_pair,
                                       Key* key_slots, unsigned* unique_flags) {
  run_steps(RemoveDuplicatesSteps<N, Key>{
      {key_slots, slot_count, functions, stash_pair, 0}, total_slots, unique_flags});
}

// The duplicate removal of a build whose moved keys are all listed (see MovedKeys): the same
// outcome as hash_remove_duplicates, from the keys' side. A listed key keeps its copy nearest
// the start of its probe path; the copies at its later locations and in its stash slot are
// emptied. A key listed twice is decided twice, the same way (the first copy is never emptied).
template <unsigned N, class Key = unsigned>
__global__ void hash_remove_moved_copies(const unsigned listed, const Key* moved_keys,
                                         const CuckooView<N, Key, Key> key_table) {
  constexpr Key kEmptyKey = SlotFormat<Key>::kEmptyKey;
  run_per_item([=](unsigned i) {
    if (i >= listed) return;
    const Key key = moved_keys[i];
    const unsigned word = key_table.word(key);
    unsigned first = EMPTY_KEY;  // no slot index: the stash follows the main table
    ORZA_UNROLL
    for (unsigned position = 0; position < N; ++position) {
      const unsigned location = key_table.location(position, word);
      if (racy_load(key_table.slots + location) != key) continue;
      if (first == EMPTY_KEY) {
        first = location;
      } else if (location != first) {
        racy_store(key_table.slots + location, kEmptyKey);
      }
    }
    Key* const stash_slot = key_table.slots + key_table.stash_location(word);
    if (first != EMPTY_KEY && racy_load(stash_slot) == key) racy_store(stash_slot, kEmptyKey);
  });
}

// The flag of each slot that holds a key, once no slot holds a second copy.
template <class Key>
__global__ void hash_flag_occupied(const unsigned total_slots, const Key* key_slots,
                                   unsigned* unique_flags) {
  run_per_item([=](unsigned p) {
    if (p >= total_slots) return;
    unique_flags[p] = key_slots[p] != SlotFormat<Key>::kEmptyKey ? 1u : 0u;
  });
}

// Writes every slot: (key, inclusive rank - 1). An empty slot gets the index of the nearest key
// below it, or 0xFFFFFFFF; lookups compare only keys, so that value is never answered.
template <class Key>
__global__ void hash_compact_down(const unsigned total_slots, SlotOf<Key>* slots, Key* unique_keys,
                                  const Key* key_slots, const unsigned* unique_offsets) {
  run_per_item([=](unsigned p) {
    if (p >= total_slots) return;
    const unsigned rank = unique_offsets[p];
    const Key key = key_slots[p];
    slots[p] = SlotFormat<Key>::make(key, rank - 1);
#if ORZA_BACKEND_CUDA
    if (key != SlotFormat<Key>::kEmptyKey) unique_keys[rank - 1] = key;
#else
    // A host core would mispredict a branch on empty slots, which follow no pattern: an empty
    // slot's store goes to a word of its own instead (the selection hidden from the optimiser,
    // which would make it a branch again).
    Key discarded;
    const std::uintptr_t listed =
        reinterpret_cast<std::uintptr_t>(unique_keys) + std::uintptr_t{rank - 1} * sizeof(Key);
    std::uintptr_t to =
        key != SlotFormat<Key>::kEmptyKey ? listed : reinterpret_cast<std::uintptr_t>(&discarded);
    asm("" : "+r"(to));
    *reinterpret_cast<Key*>(to) = key;
#endif
  });
}

// The dense index of each query, or 0xFFFFFFFF: the basic lookup, reading on past empty slots.
template <unsigned N>
__global__ void hash_retrieve_compacting(const unsigned n_queries, const unsigned* keys,
                                         const unsigned slot_count, const unsigned long long* slots,
                                         const Functions<N> functions, const uint2 stash_pair,
                                         const unsigned stash_size, unsigned* results,
                                         unsigned* /*probe counts, never written*/) {
  run_steps(LookupSteps<N, EmptySlot::kReadOn>{
      {slots, slot_count, functions, stash_pair, stash_size}, n_queries, keys, results});
}

// The same lookup for 64-bit keys.
template <unsigned N>
__global__ void hash_retrieve_compacting_wide(const unsigned n_queries,
                                              const unsigned long long* keys,
                                              const ProbeView<N, unsigned long long> table,
                                              unsigned* results) {
  run_steps(
      LookupSteps<N, EmptySlot::kReadOn, unsigned long long>{table, n_queries, keys, results});
}

}  // namespace Kesto::CuckooHashing
