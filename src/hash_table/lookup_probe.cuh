// The probe of one key: its locations in function order, then its stash slot when the build
// used the stash. Written as steps, one slot read each, so that a host worker can interleave
// probes; every lookup kernel and every host replay of a lookup runs this code, for keys of
// either width.
#pragma once

#include <type_traits>

#include "hash_table/cuckoo_device.cuh"

namespace Kesto::CuckooHashing {

// What an empty slot means to a probe. In the basic and multivalue tables it ends the probe: a
// slot once filled stays filled, and an entry reaches location j only by way of locations
// 0 .. j - 1. In the compacting table duplicate removal may empty a slot ahead of a key, so
// the probe reads on.
enum class EmptySlot { kEndsProbe, kReadOn };

// The final slots of a table of `Key`s under N functions, as lookups read them.
template <unsigned N, class Key>
using ProbeView = CuckooView<N, const SlotOf<Key>, Key>;

template <unsigned N, EmptySlot Rule, class Key = unsigned>
struct LookupProbe {
  using View = ProbeView<N, Key>;
  using Format = SlotFormat<Key>;
  using Slot = SlotOf<Key>;
  // A probe reads at most N locations and the stash slot.
  static constexpr unsigned max_reads = N + 1;

  Key key;
  unsigned word;      // the key's word (the key itself for 32-bit keys)
  unsigned position;  // of the slot read next: 0 .. N - 1 a location, N the stash
  unsigned location;  // that slot's index
  Slot entry;         // the slot read last

  __host__ __device__ __forceinline__ void begin(const View& table, Key query) {
    key = query;
    word = table.word(query);
    position = 0;
    location = table.location(0, word);
  }

  __host__ __device__ __forceinline__ const Slot* next_slot(const View& table) const {
    return table.slots + location;
  }

  // One slot read; false once the probe has ended.
  template <class Read>
  __host__ __device__ __forceinline__ bool step(const View& table, const Read& read) {
    entry = read(table.slots + location);
    const Key found_key = Format::key(entry);
    if (found_key == key) return false;
    if (position + 1 < N && (Rule == EmptySlot::kReadOn || found_key != Format::kEmptyKey)) {
      ++position;
      location = table.location(position, word);
      return true;
    }
    if (position < N && table.stash_count != 0) {
      position = N;
      location = table.stash_location(word);
      return true;
    }
    return false;
  }

  // After the last step. The reserved key is never stored: it would match the key of an empty
  // slot, so callers answer it as absent without probing.
  __host__ __device__ __forceinline__ bool found() const { return Format::key(entry) == key; }
  __host__ __device__ __forceinline__ unsigned value() const {
    return found() ? Format::value(entry) : 0xFFFFFFFFu;
  }
};

// The value stored for `key`, or 0xFFFFFFFF.
template <unsigned N, EmptySlot Rule = EmptySlot::kEndsProbe, class Read = PlainRead,
          class Slot = const unsigned long long, class Key = unsigned>
__host__ __device__ __forceinline__ unsigned retrieve(const CuckooView<N, Slot, Key>& table,
                                                      std::type_identity_t<Key> key,
                                                      const Read& read = Read{}) {
  static_assert(std::is_same_v<Slot, const SlotOf<Key>>, "lookups read a table's final slots");
  if (key == SlotFormat<Key>::kEmptyKey) return 0xFFFFFFFFu;
  LookupProbe<N, Rule, Key> probe;
  probe.begin(table, key);
  ORZA_UNROLL
  for (unsigned k = 0; k < LookupProbe<N, Rule, Key>::max_reads; ++k) {
    if (!probe.step(table, read)) break;
  }
  return probe.value();
}

}  // namespace Kesto::CuckooHashing
