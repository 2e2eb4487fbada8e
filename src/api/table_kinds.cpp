#include "api/table_kinds.h"

#include <new>

#include "hash_compacting/compacting_hash_table.h"

namespace Kesto::CuckooHashing {

bool IsOfferedKind(ORZAHashTableType type) {
  return type == ORZA_TABLE_BASIC || type == ORZA_TABLE_COMPACTING;
}

std::unique_ptr<HashTable> MakeTable(ORZAHashTableType type) {
  switch (type) {
    case ORZA_TABLE_BASIC:
      return std::unique_ptr<HashTable>(new (std::nothrow) HashTable);
    case ORZA_TABLE_COMPACTING:
      return std::unique_ptr<HashTable>(new (std::nothrow) CompactingHashTable);
    default:
      return nullptr;
  }
}

void RetrieveByKind(ORZAHashTableType, HashTable& table, unsigned count, const unsigned* keys,
                    void* results) {
  table.Retrieve(count, keys, static_cast<unsigned*>(results));
}

bool MultivalueValues(ORZAHashTableType, HashTable&, unsigned**, unsigned*) {
  return false;
}

}  // namespace Kesto::CuckooHashing
