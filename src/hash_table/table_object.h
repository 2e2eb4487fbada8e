// What every table is to the exported functions, whatever its kind and key width: made, sized,
// released and destroyed through this base; its kind's description (api/table_kinds.h) casts it
// to the table class it made for everything else.
#pragma once

#include "orza32.h"

namespace Kesto::CuckooHashing {

class TableObject {
 public:
  TableObject() = default;
  virtual ~TableObject() = default;
  TableObject(const TableObject&) = delete;
  TableObject& operator=(const TableObject&) = delete;

  // Sizes the table for `entry_count` entries (see HashTableOf::Initialize).
  virtual bool Initialize(unsigned entry_count, float space_usage,
                          unsigned hash_function_count) = 0;
  // Frees the table's device memory; may run any number of times.
  virtual void Release() = 0;

  // The library instance whose plans the table makes.
  ORZALibraryHandle library_handle = 0;
};

}  // namespace Kesto::CuckooHashing
