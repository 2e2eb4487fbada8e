// A table driven through its class, for N = 2..5 hash functions: the basic table and, where
// this tree has them, the compacting and multivalue classes; of 32-bit keys, or of 64-bit keys fed
// with the keys that stand for the suites' 32-bit ones (KeyOfWidth in support/key_family.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "differential_flow.h"
#include "hash_table/hash_table.h"

#if __has_include("hash_compacting/compacting_hash_table.h")
#include "hash_compacting/compacting_hash_table.h"
#define ORZA_RELIABILITY_HAS_COMPACTING_CLASS 1
#else
#define ORZA_RELIABILITY_HAS_COMPACTING_CLASS 0
#endif
#if __has_include("hash_multivalue/multivalue_hash_table.h")
#include "hash_multivalue/multivalue_hash_table.h"
#define ORZA_RELIABILITY_HAS_MULTIVALUE_CLASS 1
#else
#define ORZA_RELIABILITY_HAS_MULTIVALUE_CLASS 0
#endif

namespace orza_reliability {

// False while the class of `kind` is not part of this tree yet.
bool ClassAvailable(ORZAHashTableType kind);

class ClassTable : public TableUnderTest {
 public:
  // A new table of `kind` and `key_bits` (32 or 64) that calls `library` for its primitives;
  // check ClassAvailable first.
  ClassTable(ORZAHashTableType kind, ORZALibraryHandle library, unsigned key_bits = 32);

  bool Initialize(unsigned entry_count, float space_usage, unsigned hash_function_count);
  unsigned slot_count() const;
  unsigned build_attempts() const;
  ORZAResult Insert(const Batch& batch) override;
  Answers Lookup(const std::vector<unsigned>& queries) override;

 private:
  template <class Key>
  ORZAResult InsertAs(Kesto::CuckooHashing::HashTableOf<Key>& table, const Batch& batch);
  template <class Key>
  Answers LookupAs(Kesto::CuckooHashing::HashTableOf<Key>& table,
                   const std::vector<unsigned>& queries);

  ORZAHashTableType kind_;
  unsigned key_bits_;
  // The one of the two that the width asks for.
  std::unique_ptr<Kesto::CuckooHashing::HashTable> narrow_;
  std::unique_ptr<Kesto::CuckooHashing::WideHashTable> wide_;
};

}  // namespace orza_reliability
