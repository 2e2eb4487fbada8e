// What a table handle designates: the configuration given at creation, the table object, and the
// lock that serialises the calls on that table.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "hash_table/table_object.h"
#include "orza_hash.h"

namespace Kesto::CuckooHashing {

struct TableRecord {
  ORZAHashTableConfig config;
  // Null once the table was destroyed; a call that found the record before then and waited for
  // the lock sees the handle as destroyed.
  std::unique_ptr<TableObject> table;
  // The width of the table's keys: 32 or 64.
  unsigned key_bits = 32;
  std::mutex mutex;
  // What device views rest on: the last orzaHashInsert's number among all builds of the
  // process (0: never built), and whether it succeeded. See NoteBuild.
  unsigned long long build = 0;
  bool built = false;
  // The device that was current when the table was made: its memory is there, and every call
  // on the table runs there, whatever device the calling thread has chosen.
  int device = 0;
  // Set in a forked child for a table that another thread of the parent was still using when
  // the process forked: its lock may never be released there, so the child refuses the table.
  std::atomic<bool> lost_in_fork{false};
  bool locked_for_fork = false;  // by the forking thread, between prepare and parent/child
};

// Records an orzaHashInsert on the table: every view taken before it is no longer valid.
void NoteBuild(TableRecord& record, bool succeeded);

}  // namespace Kesto::CuckooHashing
