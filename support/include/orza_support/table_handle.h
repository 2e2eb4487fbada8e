// A table of the exported interface, as a calling program holds one: made by orzaHashTable,
// destroyed by orzaDestroyHashTable when the object goes, used through its handle.
#pragma once

#include <cstddef>

#include "orza_hash.h"

namespace orza_support {

// The 32-bit words of one lookup result of `kind`: two, (first, count), for a multivalue table;
// one otherwise.
std::size_t ResultWords(ORZAHashTableType kind);

// An array of a table read through its pair of getters: its length, then its address.
struct TableArray {
  unsigned* data = nullptr;
  unsigned count = 0;
  // The first answer that was not ORZA_OK, and what was being done ("reading the key count",
  // "reading the keys", "reading the value count", "reading the values"); null on ORZA_OK.
  ORZAResult result = ORZA_OK;
  const char* refused_step = nullptr;
};

// The distinct keys of `table` (orzaHashGetKeysSize, then orzaHashGetAllKeys) and its grouped
// values (orzaMultivalueHashGetValuesSize, then orzaMultivalueHashGetAllValues), in device memory.
TableArray DistinctKeys(ORZATableHandle table);
TableArray GroupedValues(ORZATableHandle table);

class TableHandle {
 public:
  TableHandle() = default;
  ~TableHandle() { (void)Destroy(); }
  TableHandle(const TableHandle&) = delete;
  TableHandle& operator=(const TableHandle&) = delete;

  // orzaHashTable (orzaHash64Table for `key_bits` 64) on `library`; the table is held only when
  // the answer is ORZA_OK. A table held before is destroyed first.
  ORZAResult Create(ORZALibraryHandle library, ORZAHashTableType kind, unsigned entry_count,
                    float space_usage, unsigned key_bits = 32);
  // orzaDestroyHashTable of the table held, if any; ORZA_OK when none is.
  ORZAResult Destroy();

  bool held() const { return table_ != 0; }
  ORZATableHandle get() const { return table_; }
  ORZAHashTableType kind() const { return kind_; }
  unsigned key_bits() const { return key_bits_; }

 private:
  ORZALibraryHandle library_ = 0;
  ORZATableHandle table_ = 0;
  ORZAHashTableType kind_ = ORZA_TABLE_BASIC;
  unsigned key_bits_ = 32;
};

}  // namespace orza_support
