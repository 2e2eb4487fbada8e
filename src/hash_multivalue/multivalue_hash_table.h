// The multivalue table, for keys of either width: any number of values per key. A build sorts the
// pairs by key, reduces them to one (first, count) record per distinct key, and builds the cuckoo
// table of the base class over the distinct keys with their record numbers as values. A lookup
// answers each query with its key's record: the key's values are grouped_values[first .. first +
// count - 1].
//
// States, and what a lookup (RetrieveMulti) and the value accessors see in each:
//   - constructed, initialised, or after a Build of 0 pairs: no records; value_count 0,
//     grouped_values null, every query answers (0, 0).
//   - built (the last Build returned true): the records of that build.
//   - after a refused Build (more pairs than entry_count, the reserved key among the keys, a
//     table that holds no slots, a scan or sort plan that cannot be made, device memory that
//     cannot be had): unchanged, so a previous build still answers.
//   - after a Build whose insertion failed for good: no records, as after a Build of 0 pairs.
//     Either way the table can be built again with up to entry_count pairs.
//   - released (Release, a refused Initialize): holds no device memory and refuses builds until
//     it is initialised again.
#pragma once

#include "hash_table/hash_table.h"

namespace Kesto::CuckooHashing {

template <class Key>
class MultivalueTableOf : public HashTableOf<Key> {
 public:
  using Base = HashTableOf<Key>;
  MultivalueTableOf();
  ~MultivalueTableOf() override;

  // Sizes the table for builds of up to `entry_count` pairs and makes the prefix-sum plan and
  // scratch arrays of a build that size. False on a refusal, after which the table is released.
  bool Initialize(unsigned entry_count, float space_usage, unsigned hash_function_count) override;
  void Release() override;
  // Builds the table anew from `count` device pairs (the caller's arrays are only read). A key
  // may come with any number of values, a value given twice counts twice. False when the build
  // is refused or the insertion failed; see the states above.
  bool Build(unsigned count, const Key* keys, const unsigned* values) override;
  // Not offered by this table: results are records, not values. Ends the process.
  void Retrieve(unsigned count, const Key* keys, unsigned* results,
                cudaStream_t stream = 0) override;
  // One (first, count) record per query key, (0, 0) when the key is absent. Queued on
  // `stream`; returns without waiting for it.
  virtual void RetrieveMulti(unsigned count, const Key* keys, uint2* results,
                             cudaStream_t stream = 0);

  unsigned* grouped_values;  // value_count values in the order of their keys; the runs tile it
  unsigned value_count;
  uint2* value_runs;   // distinct_key_count records (first position, number of values)
  Key* distinct_keys;  // the keys of the cuckoo table, in record order
  float space_usage;
  ORZAPlanHandle sum_plan;   // inclusive sum over up to scratch_count elements; 0 when absent
  unsigned* unique_flags;    // scratch_count elements
  unsigned* unique_offsets;  // scratch_count elements
  // The most pairs a build takes: the count the table was initialised with.
  unsigned entry_count;
  unsigned distinct_key_count;
  // How many elements sum_plan, unique_flags and unique_offsets cover.
  unsigned scratch_count;

 private:
  // Makes sum_plan, unique_flags and unique_offsets for `count` elements unless they already
  // cover that many, before it frees the old ones. False (after its message) when the plan is
  // refused; a refused allocation throws DeviceFailure with the table as it was.
  bool PrepareScan(unsigned count);
  // Frees the records of the last build: no key is found any more.
  void DropRecords();
  // Frees sum_plan, unique_flags and unique_offsets.
  void ReleaseScratch();
};

using MultivalueHashTable = MultivalueTableOf<unsigned>;
using WideMultivalueTable = MultivalueTableOf<unsigned long long>;

extern template class MultivalueTableOf<unsigned>;
extern template class MultivalueTableOf<unsigned long long>;

}  // namespace Kesto::CuckooHashing
