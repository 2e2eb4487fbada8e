// One table of the exported interface: its handle, created, built, queried and destroyed only
// through the exported functions.
#pragma once

#include <memory>

#include "device_words.h"
#include "library_instance.h"
#include "orza_hash.h"
#include "orza_support/table_handle.h"

namespace orza_python {

class Table {
 public:
  // A table of 32-bit keys, or of 64-bit keys for `key_bits` 64 (orzaHash64Table). Throws
  // OutOfMemory (MemoryError) when the device memory cannot be had and std::runtime_error
  // otherwise. A Table is not copied; its table is destroyed with it (TableHandle).
  Table(ORZAHashTableType kind, unsigned entry_count, float space_usage, unsigned key_bits = 32);

  ORZAHashTableType kind() const { return table_.kind(); }
  unsigned key_bits() const { return table_.key_bits(); }

  // Builds the table from `keys` and `values` (null for a compacting table, which has none). False
  // when the build was refused or did not succeed; the table can then be built again. Keys of
  // the other width than the table's are refused (std::invalid_argument).
  bool Insert(const DeviceWords& keys, const DeviceWords* values);
  bool Insert(const DeviceKeys64& keys, const DeviceWords* values);
  // One word per query (basic, compacting) or two, (first, count) (multivalue).
  DeviceWords Retrieve(const DeviceWords& queries) const;
  DeviceWords Retrieve(const DeviceKeys64& queries) const;
  // Copies of the multivalue table's grouped values and of the distinct keys (compacting,
  // multivalue); they stay valid whatever becomes of the table. Keys() of a table of 32-bit
  // keys, Keys64() of one of 64-bit keys.
  DeviceWords Values() const;
  DeviceWords Keys() const;
  DeviceKeys64 Keys64() const;
  unsigned KeyCount() const;

  // Reduce by key over the last build (orzaHashAggregate): for the rows of `keys` and their
  // `count` values at host address `values` (8 bytes each, of `value_type`), one array of U
  // 64-bit words per accumulator that `which` asks for, in dense-index order (an empty array
  // for the others). Compacting tables only.
  struct Aggregates {
    DeviceKeys64 counts, sums, minima, maxima, float_sums;
  };
  struct Wanted {
    bool counts, sums, minima, maxima, float_sums;
  };
  Aggregates Aggregate(const DeviceWords& keys, const void* values, ORZAHashValueType value_type,
                       Wanted which) const;
  Aggregates Aggregate(const DeviceKeys64& keys, const void* values, ORZAHashValueType value_type,
                       Wanted which) const;

 private:
  template <class KeyArray>
  Aggregates AggregateKeys(const KeyArray& keys, const void* values, ORZAHashValueType value_type,
                           Wanted which) const;
  template <class KeyArray>
  bool InsertKeys(const KeyArray& keys, const DeviceWords* values);
  template <class KeyArray>
  DeviceWords RetrieveKeys(const KeyArray& queries) const;
  void CheckWidth(unsigned bits, const char* what) const;

  std::shared_ptr<LibraryInstance> library_;  // outlives the table
  orza_support::TableHandle table_;
};

}  // namespace orza_python
