// The probe of one key: its locations in function order, then its stash slot when the build
// used the stash. Written as steps, one slot read each, so that a host worker can interleave
// probes; every lookup kernel and every host replay of a lookup runs this code.
#pragma once

#include "hash_table/cuckoo_device.cuh"

namespace Kesto::CuckooHashing {

// What an empty slot means to a probe. In the basic and multivalue tables it ends the probe: a
// slot once filled stays filled, and an entry reaches location j only by way of locations
// 0 .. j - 1. In the compacting table duplicate removal may empty a slot ahead of a key, so
// the probe reads on.
enum class EmptySlot { kEndsProbe, kReadOn };

template <unsigned N, EmptySlot Rule>
struct LookupProbe {
  using View = CuckooView<N, const unsigned long long>;
  // A probe reads at most N locations and the stash slot.
  static constexpr unsigned max_reads = N + 1;

  unsigned key;
  unsigned position;         // of the slot read next: 0 .. N - 1 a location, N the stash
  unsigned location;         // that slot's index
  unsigned long long entry;  // the slot read last

  __host__ __device__ __forceinline__ void begin(const View& table, unsigned query) {
    key = query;
    position = 0;
    location = table.location(0, query);
  }

  __host__ __device__ __forceinline__ const unsigned long long* next_slot(const View& table) const {
    return table.slots + location;
  }

  // One slot read; false once the probe has ended.
  template <class Read>
  __host__ __device__ __forceinline__ bool step(const View& table, const Read& read) {
    entry = read(table.slots + location);
    const unsigned found_key = get_key(entry);
    if (found_key == key) return false;
    if (position + 1 < N && (Rule == EmptySlot::kReadOn || found_key != EMPTY_KEY)) {
      ++position;
      location = table.location(position, key);
      return true;
    }
    if (position < N && table.stash_count != 0) {
      position = N;
      location = table.stash_location(key);
      return true;
    }
    return false;
  }

  // After the last step. The reserved key is never stored: it would match the key half of an
  // empty slot, so callers answer it as absent without probing.
  __host__ __device__ __forceinline__ bool found() const { return get_key(entry) == key; }
  __host__ __device__ __forceinline__ unsigned value() const {
    return found() ? get_value(entry) : 0xFFFFFFFFu;
  }
};

// The value stored for `key`, or 0xFFFFFFFF.
template <unsigned N, EmptySlot Rule = EmptySlot::kEndsProbe, class Read = PlainRead>
__host__ __device__ __forceinline__ unsigned retrieve(
    const CuckooView<N, const unsigned long long>& table, unsigned key, const Read& read = Read{}) {
  if (key == EMPTY_KEY) return 0xFFFFFFFFu;
  LookupProbe<N, Rule> probe;
  probe.begin(table, key);
  ORZA_UNROLL
  for (unsigned k = 0; k < LookupProbe<N, Rule>::max_reads; ++k) {
    if (!probe.step(table, read)) break;
  }
  return probe.value();
}

}  // namespace Kesto::CuckooHashing
