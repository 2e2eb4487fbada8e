// What a table handle designates: the configuration given at creation and the table object.
#pragma once

#include <memory>

#include "hash_table/hash_table.h"
#include "orza_hash.h"

namespace Kesto::CuckooHashing {

struct TableRecord {
  ORZAHashTableConfig config;
  std::unique_ptr<HashTable> table;
  // What device views rest on: the last orzaHashInsert's number among all builds of the
  // process (0: never built), and whether it succeeded. See NoteBuild.
  unsigned long long build = 0;
  bool built = false;
};

// Records an orzaHashInsert on the table: every view taken before it is no longer valid.
void NoteBuild(TableRecord& record, bool succeeded);

// The record of a live table handle whose kind is offered, or nullptr with the code to return.
TableRecord* FindTableRecord(ORZATableHandle handle, ORZAResult& refusal);

}  // namespace Kesto::CuckooHashing
