// The compacting table, for keys of either width: maps each distinct key of a batch to a dense
// index 0..U-1, U being the number of distinct keys; every copy of a key gets the same index. Keys
// only; a build ignores values. Indices follow slot order (main table first, then the stash), not
// input order.
#pragma once

#include "hash_compacting/aggregate_arrays.h"
#include "hash_table/hash_table.h"

namespace Kesto::CuckooHashing {

template <class Key>
class CompactingTableOf : public HashTableOf<Key> {
 public:
  using Base = HashTableOf<Key>;
  using Base::failure_flag;
  using Base::slot_count;
  CompactingTableOf() = default;
  ~CompactingTableOf() override;

  // The base's sizing, plus the three scratch arrays of a build (allocated even when the base
  // refuses, for the 101 stash slots). False when the base refuses the sizes. The 64-bit slots
  // are first written by the compaction of a successful build, which writes every one; until
  // then lookups answer every key as absent without reading them.
  bool Initialize(unsigned entry_count, float space_usage, unsigned hash_function_count) override;
  // Frees the base's arrays, the scratch arrays, the distinct-key list and the scan plan.
  void Release() override;
  // Builds from `count` device keys; `values` is ignored. The reserved key (0xFFFFFFFF, or
  // 0xFFFFFFFFFFFFFFFF for 64-bit keys) is no storable key: with an eviction limit of 2 or more it
  // is dropped and not counted, below that it makes every attempt fail. False when the table has no
  // slots, no attempt placed every key, or the scan plan was refused (a library that is not live).
  bool Build(unsigned count, const Key* keys, const unsigned* values) override;

  // Reduce by key over the last successful build: sets each array that `out` gives (U elements
  // each) to its identity (0; the largest value for minima, the smallest for maxima, +-inf for
  // float64), then applies the value of every row whose key the table holds to the accumulators
  // of its dense index. Rows of other keys apply nothing, and so do float64 values that are NaN.
  // Works in records of its own, written out at the end; waits for its kernels. Value: long
  // long, unsigned long long or double.
  template <class Value>
  void Aggregate(unsigned count, const Key* keys, const Value* values,
                 const AggregateArraysOf<Value>& out);

  // U of the last successful build; 0 before any and after Release.
  unsigned distinct_key_count = 0;
  // The U distinct keys in index order (null while U is 0).
  Key* distinct_keys = nullptr;
  // The inclusive sum over the key slots, made by the last successful build.
  ORZAPlanHandle sum_plan = 0;
  // Scratch of a build, one key or word per key slot (slot_count + STASH_SLOT_COUNT). Until the
  // scan writes them, the sums hold the build's list of moved keys (MovedKeysOf).
  Key* key_slots = nullptr;
  unsigned* unique_flags = nullptr;
  unsigned* unique_offsets = nullptr;

 protected:
  // Retrieve answers one dense index per query key, or ORZA_HASH_KEY_NOT_FOUND (0xFFFFFFFF).
  void LaunchLookup(unsigned count, const Key* keys, unsigned* results,
                    cudaStream_t stream) override;

 private:
  // Frees what a successful build made: the scan plan and the distinct-key list.
  void ReleaseBuildResults();

  // True once a build's compaction wrote the slots.
  bool slots_written_ = false;
};

using CompactingHashTable = CompactingTableOf<unsigned>;
using WideCompactingTable = CompactingTableOf<unsigned long long>;

extern template class CompactingTableOf<unsigned>;
extern template class CompactingTableOf<unsigned long long>;

}  // namespace Kesto::CuckooHashing
