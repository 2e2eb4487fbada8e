// What a table handle designates: the configuration given at creation and the table object.
#pragma once

#include <memory>

#include "hash_table/hash_table.h"
#include "orza_hash.h"

namespace Kesto::CuckooHashing {

struct TableRecord {
  ORZAHashTableConfig config;
  std::unique_ptr<HashTable> table;
};

}  // namespace Kesto::CuckooHashing
