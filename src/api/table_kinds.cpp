#include "api/table_kinds.h"

#include <new>

#include "hash_compacting/compacting_hash_table.h"
#include "hash_multivalue/multivalue_hash_table.h"

namespace Kesto::CuckooHashing {

bool IsOfferedKind(ORZAHashTableType type) {
  return type == ORZA_TABLE_BASIC || type == ORZA_TABLE_COMPACTING || type == ORZA_TABLE_MULTIVALUE;
}

std::unique_ptr<HashTable> MakeTable(ORZAHashTableType type) {
  switch (type) {
    case ORZA_TABLE_BASIC:
      return std::unique_ptr<HashTable>(new (std::nothrow) HashTable);
    case ORZA_TABLE_COMPACTING:
      return std::unique_ptr<HashTable>(new (std::nothrow) CompactingHashTable);
    case ORZA_TABLE_MULTIVALUE:
      return std::unique_ptr<HashTable>(new (std::nothrow) MultivalueHashTable);
    default:
      return nullptr;
  }
}

// The record's kind decides, and MakeTable constructed the table from that same kind, so the
// casts below always hold.
void RetrieveByKind(ORZAHashTableType type, HashTable& table, unsigned count, const unsigned* keys,
                    void* results, cudaStream_t stream) {
  if (type == ORZA_TABLE_MULTIVALUE) {
    static_cast<MultivalueHashTable&>(table).RetrieveMulti(count, keys,
                                                           static_cast<uint2*>(results), stream);
    return;
  }
  table.Retrieve(count, keys, static_cast<unsigned*>(results), stream);
}

bool MultivalueValues(ORZAHashTableType type, HashTable& table, unsigned** values,
                      unsigned* value_count) {
  if (type != ORZA_TABLE_MULTIVALUE) return false;
  const auto& multivalue = static_cast<const MultivalueHashTable&>(table);
  *values = multivalue.grouped_values;
  *value_count = multivalue.value_count;
  return true;
}

}  // namespace Kesto::CuckooHashing

namespace Kesto::CuckooHashing {

bool DistinctKeys(ORZAHashTableType type, HashTable& table, unsigned** keys, unsigned* key_count) {
  if (type == ORZA_TABLE_COMPACTING) {
    const auto& compacting = static_cast<const CompactingHashTable&>(table);
    *keys = compacting.distinct_keys;
    *key_count = compacting.distinct_key_count;
    return true;
  }
  if (type == ORZA_TABLE_MULTIVALUE) {
    const auto& multivalue = static_cast<const MultivalueHashTable&>(table);
    *keys = multivalue.distinct_keys;
    *key_count = multivalue.distinct_key_count;
    return true;
  }
  return false;
}

}  // namespace Kesto::CuckooHashing
