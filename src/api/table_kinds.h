// The table kinds the interface offers: construction by kind and the calls that differ by kind.
// A new kind is added here and nowhere else in the interface.
#pragma once

#include <memory>

#include "hash_table/hash_table.h"
#include "orza_hash.h"

namespace Kesto::CuckooHashing {

// True for the kinds MakeTable constructs.
bool IsOfferedKind(ORZAHashTableType type);

// A new, uninitialised table of an offered kind (nullptr if memory for it cannot be had).
std::unique_ptr<HashTable> MakeTable(ORZAHashTableType type);

// A lookup through the kind's own retrieve call; `results` is laid out as the kind answers.
// Queued on `stream`.
void RetrieveByKind(ORZAHashTableType type, HashTable& table, unsigned count, const unsigned* keys,
                    void* results, cudaStream_t stream = 0);

// The value array of a multivalue table and its length; false for any other kind.
bool MultivalueValues(ORZAHashTableType type, HashTable& table, unsigned** values,
                      unsigned* value_count);

}  // namespace Kesto::CuckooHashing

namespace Kesto::CuckooHashing {

// The distinct keys of a compacting or multivalue table and their number; false for a basic
// table.
bool DistinctKeys(ORZAHashTableType type, HashTable& table, unsigned** keys, unsigned* key_count);

}  // namespace Kesto::CuckooHashing
