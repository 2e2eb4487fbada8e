// The table kinds the interface offers, each described once: what its table is, what a lookup
// answers and what its device view holds. Code that differs by kind reads it from here, so a new
// kind is added here and nowhere else in the interface.
#pragma once

#include <cstddef>
#include <memory>

#include "hash_table/hash_table.h"
#include "orza_hash.h"
#include "orza_hash_view.h"

namespace Kesto::CuckooHashing {

struct TableKind {
  ORZAHashTableType type;
  // The bytes of one lookup result: the value or dense index (an unsigned), or the run of a
  // multivalue key (a uint2, first and count).
  std::size_t result_bytes;
  // Whether a build reads its `values` array (a compacting table takes any address, null
  // included).
  bool reads_values;
  // The size of the kind's device view (orza_hash_view.h).
  std::size_t view_size;

  // A new, uninitialised table (nullptr if memory for it cannot be had).
  std::unique_ptr<HashTable> (*make)();
  // A lookup through the kind's own retrieve call; `results` laid out as the kind answers. Queued
  // on `stream`.
  void (*retrieve)(HashTable& table, unsigned count, const unsigned* keys, void* results,
                   cudaStream_t stream);
  // The distinct keys of the last build (compacting, multivalue) and the grouped values
  // (multivalue), with their number; false for a kind that has none.
  bool (*distinct_keys)(HashTable& table, unsigned** keys, unsigned* key_count);
  bool (*grouped_values)(HashTable& table, unsigned** values, unsigned* value_count);
  // Writes the kind's view of a built `table`, probed as `probe_table`, taken from `handle` at
  // `build`, to view_out (view_size bytes).
  void (*write_view)(const HashTable& table, const ORZAHashProbeTable& probe_table,
                     ORZATableHandle handle, unsigned long long build, void* view_out);
  // The table handle and build a view of the kind (view_size bytes) was taken from.
  void (*read_origin)(const void* view, ORZATableHandle& handle, unsigned long long& build);
};

// The description of `type`; null for a kind that is not offered.
const TableKind* FindKind(ORZAHashTableType type);

// The description of an offered kind: a table record's, which only an offered kind can make.
const TableKind& KindOf(ORZAHashTableType type);

}  // namespace Kesto::CuckooHashing
