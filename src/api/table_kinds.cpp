#include "api/table_kinds.h"

#include <new>

namespace Kesto::CuckooHashing {

bool IsOfferedKind(ORZAHashTableType type) {
  return type == ORZA_TABLE_BASIC;
}

std::unique_ptr<HashTable> MakeTable(ORZAHashTableType type) {
  switch (type) {
    case ORZA_TABLE_BASIC:
      return std::unique_ptr<HashTable>(new (std::nothrow) HashTable);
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
