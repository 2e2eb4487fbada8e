// The insertion chain of one entry: exchange it into its first location, carry whatever it
// evicts on to that entry's next location, and after `max_iterations` exchanges try the
// stash. Written as steps, one exchange each, so that a host worker can interleave chains.
#pragma once

#include "hash_table/cuckoo_device.cuh"

namespace Kesto::CuckooHashing {

template <unsigned N>
struct InsertionChain {
  using View = CuckooView<N, unsigned long long>;

  unsigned long long entry;  // the entry in hand
  unsigned location;         // the slot the next step exchanges: main table, then the stash
  unsigned exchanges;        // main-table exchanges made

  __host__ __device__ __forceinline__ void begin(const View& table, unsigned long long first,
                                                 unsigned max_iterations) {
    entry = first;
    exchanges = 0;
    location = max_iterations != 0 ? table.location(0, get_key(first))
                                   : table.stash_location(get_key(first));
  }

  __host__ __device__ __forceinline__ const unsigned long long* next_slot(const View& table) const {
    return table.slots + location;
  }

  // One exchange. False once the chain has ended: placed (nothing in hand) or lost (the entry
  // in hand found its stash slot taken; it is then in no slot).
  template <class Access>
  __host__ __device__ __forceinline__ bool step(const View& table, unsigned max_iterations,
                                                unsigned* stash_count, const Access& access) {
    if (exchanges < max_iterations) {
      entry = access.exchange(table.slots + location, entry);
      ++exchanges;
      const unsigned key = get_key(entry);
      if (key == EMPTY_KEY) return false;
      location = exchanges < max_iterations ? table.next_location(key, location)
                                            : table.stash_location(key);
      return true;
    }
    if (access.compare_and_swap(table.slots + location, EMPTY_SLOT, entry) != EMPTY_SLOT) {
      return false;
    }
    access.count(stash_count);
    entry = EMPTY_SLOT;
    return false;
  }

  __host__ __device__ __forceinline__ bool lost() const { return get_key(entry) != EMPTY_KEY; }
};

// The whole chain of one entry. False when an entry is left without a place.
template <unsigned N, class Access>
__host__ __device__ __forceinline__ bool insert(const CuckooView<N, unsigned long long>& table,
                                                unsigned max_iterations, unsigned* stash_count,
                                                unsigned long long entry, const Access& access) {
  InsertionChain<N> chain;
  chain.begin(table, entry, max_iterations);
  while (chain.step(table, max_iterations, stash_count, access)) {
  }
  return !chain.lost();
}

}  // namespace Kesto::CuckooHashing
