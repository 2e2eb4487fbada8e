// Kernels of the compacting table: keys alone are cuckoo-hashed into 32-bit key slots, every
// copy of a key but the first on its probe path is removed, and the survivors are written into
// the 64-bit slots with their dense index (their rank in slot order). Included by the
// launchers only: hash_compact_down is not a template.
#pragma once

#include "hash_table/cuckoo_device.cuh"

namespace Kesto::CuckooHashing {

// Carries the thread's key along its eviction chain through the key slots. Meeting another copy
// of the key in hand ends the insertion: the copies merge. An input key of EMPTY_KEY either
// meets an empty slot (and stores nothing) or displaces a key and carries that on; it reaches
// the stash only when no main-table exchange is allowed (a limit of 0 or 1), and then fails.
template <unsigned N>
__global__ void hash_build_compacting(const unsigned n_keys, const unsigned* keys,
                                      const unsigned slot_count, const Functions<N> functions,
                                      const uint2 stash_pair, const unsigned max_iterations,
                                      unsigned* key_slots, unsigned* stash_count,
                                      unsigned* failures) {
  const unsigned i = global_thread_index();
  if (i >= n_keys) return;
  // Once one key of this attempt is lost the attempt is void; later threads skip their work.
  if (racy_load(failures) != 0) return;
  prefetch_ahead<N>(i, n_keys, keys, key_slots, slot_count, functions, 1);

  unsigned key = keys[i];
  unsigned location = hash_function<N>(functions, 0, key) % slot_count;
  for (unsigned counter = 1; counter < max_iterations; ++counter) {
    const unsigned previous = atomicExch(key_slots + location, key);
    if (previous == EMPTY_KEY || previous == key) return;
    key = previous;
    location = determine_next_location<N>(functions, slot_count, key, location);
  }
  if (key == EMPTY_KEY) {
    racy_store(failures, 1u);
    return;
  }
  const unsigned previous = atomicExch(key_slots + slot_count + stash_offset(stash_pair, key), key);
  if (previous == EMPTY_KEY || previous == key) {
    atomicAdd(stash_count, 1u);
    return;
  }
  // `previous` is lost; the attempt is void and the build starts over.
  racy_store(failures, 1u);
}

// Keeps, for every key, only the copy nearest the start of its probe path (locations 0..N-1,
// then its stash slot), and flags the slots that keep one. The outcome does not depend on
// thread order: this kernel only ever empties slots, and the slot of a key's first copy is
// never emptied, so every copy's thread finds that same slot first.
template <unsigned N>
__global__ void hash_remove_duplicates(const unsigned slot_count, const unsigned total_slots,
                                       const Functions<N> functions, const uint2 stash_pair,
                                       unsigned* key_slots, unsigned* unique_flags) {
  const unsigned p = global_thread_index();
  if (p >= total_slots) return;
  const unsigned key = racy_load(key_slots + p);
  bool keeps_first_copy = false;
  if (key != EMPTY_KEY) {
    unsigned locations[N];
    KeyLocations<N>(functions, slot_count, key, locations);
    // The stash slot is not read: when no location holds the key, this copy is in the stash.
    unsigned first = slot_count + stash_offset(stash_pair, key);
    ORZA_UNROLL
    for (unsigned j = 0; j < N; ++j) {
      if (racy_load(key_slots + locations[j]) == key) {
        first = locations[j];
        break;
      }
    }
    keeps_first_copy = first == p;
  }
  if (!keeps_first_copy) racy_store(key_slots + p, EMPTY_KEY);
  unique_flags[p] = keeps_first_copy ? 1u : 0u;
}

// Writes every slot: (key, inclusive rank - 1). An empty slot gets the index of the nearest key
// below it, or 0xFFFFFFFF; lookups compare only key halves, so that value is never answered.
__global__ void hash_compact_down(const unsigned total_slots, unsigned long long* slots,
                                  unsigned* unique_keys, const unsigned* key_slots,
                                  const unsigned* unique_offsets) {
  const unsigned p = global_thread_index();
  if (p >= total_slots) return;
  const unsigned rank = unique_offsets[p];
  const unsigned key = key_slots[p];
  slots[p] = make_entry(key, rank - 1);
  if (key != EMPTY_KEY) unique_keys[rank - 1] = key;
}

// The dense index of `key`, or 0xFFFFFFFF. Unlike the basic lookup, an empty slot does not end
// the probe: duplicate removal may have emptied a slot in front of the surviving copy. EMPTY_KEY
// is no storable key; it would match the key half of an empty slot, so it is answered as absent.
template <unsigned N>
__device__ __forceinline__ unsigned retrieve_compacting(
    const unsigned key, const unsigned slot_count, const unsigned long long* slots,
    const Functions<N> functions, const uint2 stash_pair, const unsigned stash_size,
    unsigned* /*probes, never written*/) {
  if (key == EMPTY_KEY) return 0xFFFFFFFFu;
  unsigned locations[N];
  KeyLocations<N>(functions, slot_count, key, locations);
  unsigned long long entry = slots[locations[0]];
  ORZA_UNROLL
  for (unsigned i = 1; i < N; ++i) {
    if (get_key(entry) != key) entry = slots[locations[i]];
  }
  if (get_key(entry) != key && stash_size != 0) {
    entry = slots[slot_count + stash_offset(stash_pair, key)];
  }
  return get_key(entry) == key ? get_value(entry) : 0xFFFFFFFFu;
}

template <unsigned N>
__global__ void hash_retrieve_compacting(const unsigned n_queries, const unsigned* keys,
                                         const unsigned slot_count, const unsigned long long* slots,
                                         const Functions<N> functions, const uint2 stash_pair,
                                         const unsigned stash_size, unsigned* results,
                                         unsigned* probe_counts) {
  const unsigned i = global_thread_index();
  if (i >= n_queries) return;
  prefetch_ahead<N>(i, n_queries, keys, slots, slot_count, functions, N);
  results[i] = retrieve_compacting<N>(keys[i], slot_count, slots, functions, stash_pair, stash_size,
                                      probe_counts);
}

}  // namespace Kesto::CuckooHashing
