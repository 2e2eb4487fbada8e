// What a table handle designates: the configuration given at creation, the table object, and the
// lock that serialises the calls on that table.
#pragma once

#include <memory>
#include <mutex>

#include "hash_table/hash_table.h"
#include "orza_hash.h"

namespace Kesto::CuckooHashing {

struct TableRecord {
  ORZAHashTableConfig config;
  // Null once the table was destroyed; a call that found the record before then and waited for
  // the lock sees the handle as destroyed.
  std::unique_ptr<HashTable> table;
  std::mutex mutex;
};

}  // namespace Kesto::CuckooHashing
