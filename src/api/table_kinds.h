// The table kinds the interface offers: construction by kind and the kind-specific calls.
#pragma once

#include <memory>

#include "hash_table/hash_table.h"
#include "orza_hash.h"

namespace Kesto::CuckooHashing {

// A new, uninitialised table of `type`, or nullptr for a kind that is not offered.
std::unique_ptr<HashTable> MakeTable(ORZAHashTableType type);

// True for the kinds MakeTable constructs.
bool IsOfferedKind(ORZAHashTableType type);

// Lookup through the kind's own retrieve call.
void RetrieveByKind(ORZAHashTableType type, HashTable& table, unsigned count, const unsigned* keys,
                    void* results);

}  // namespace Kesto::CuckooHashing
