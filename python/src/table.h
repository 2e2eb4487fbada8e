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
  // Throws OutOfMemory (MemoryError) when the device memory cannot be had and std::runtime_error
  // otherwise. A Table is not copied; its table is destroyed with it (TableHandle).
  Table(ORZAHashTableType kind, unsigned entry_count, float space_usage);

  ORZAHashTableType kind() const { return table_.kind(); }

  // Builds the table from `keys` and `values` (null for a compacting table, which has none). False
  // when the build was refused or did not succeed; the table can then be built again.
  bool Insert(const DeviceWords& keys, const DeviceWords* values);
  // One word per query (basic, compacting) or two, (first, count) (multivalue).
  DeviceWords Retrieve(const DeviceWords& queries) const;
  // Copies of the multivalue table's grouped values and of the distinct keys (compacting,
  // multivalue); they stay valid whatever becomes of the table.
  DeviceWords Values() const;
  DeviceWords Keys() const;
  unsigned KeyCount() const;

 private:
  std::shared_ptr<LibraryInstance> library_;  // outlives the table
  orza_support::TableHandle table_;
};

}  // namespace orza_python
