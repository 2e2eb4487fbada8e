// A table driven through its class, for N = 2..5 hash functions: the basic HashTable and, where
// this tree has them, the compacting and multivalue classes.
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
  // A new table of `kind` that calls `library` for its primitives; check ClassAvailable first.
  ClassTable(ORZAHashTableType kind, ORZALibraryHandle library);

  Kesto::CuckooHashing::HashTable& table() { return *table_; }
  ORZAResult Insert(const Batch& batch) override;
  Answers Lookup(const std::vector<unsigned>& queries) override;

 private:
  ORZAHashTableType kind_;
  std::unique_ptr<Kesto::CuckooHashing::HashTable> table_;
};

}  // namespace orza_reliability
