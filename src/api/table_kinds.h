// The table kinds the interface offers, for each key width, each described once: what its table
// is, how it builds and what a lookup answers, and what its device view holds. Code that differs
// by kind or key width reads it from here, so a new kind is added here and nowhere else in the
// interface.
#pragma once

#include <cstddef>
#include <memory>

#include "hash_table/table_object.h"
#include "orza_hash.h"
#include "orza_hash_view.h"

namespace Kesto::CuckooHashing {

struct TableKind {
  ORZAHashTableType type;
  // The width of the kind's keys: 32 or 64.
  unsigned key_bits;
  // The bytes of one lookup result: the value or dense index (an unsigned), or the run of a
  // multivalue key (a uint2, first and count).
  std::size_t result_bytes;
  // Whether a build reads its `values` array (a compacting table takes any address, null
  // included).
  bool reads_values;
  // The size of the kind's device view (orza_hash_view.h).
  std::size_t view_size;

  // A new, uninitialised table (nullptr if memory for it cannot be had).
  std::unique_ptr<TableObject> (*make)();
  // A build from `count` keys of the kind's width (and their values).
  bool (*build)(TableObject& table, unsigned count, const void* keys, const unsigned* values);
  // A lookup through the kind's own retrieve call; keys of the kind's width, `results` laid out
  // as the kind answers. Queued on `stream`.
  void (*retrieve)(TableObject& table, unsigned count, const void* keys, void* results,
                   cudaStream_t stream);
  // The distinct keys of the last build (compacting, multivalue; keys of the kind's width) and
  // the grouped values (multivalue), with their number; false for a kind that has none.
  bool (*distinct_keys)(TableObject& table, void** keys, unsigned* key_count);
  bool (*grouped_values)(TableObject& table, void** values, unsigned* value_count);
  // Reduce by key over the last build (compacting tables; null for the others): the values of
  // `count` rows of `value_type` applied to the accumulators `out` gives (see orzaHashAggregate).
  void (*aggregate)(TableObject& table, unsigned count, const void* keys, const void* values,
                    ORZAHashValueType value_type, const ORZAHashAggregates& out);
  // Writes the kind's view of a built `table`, taken from `handle` at `build`, to view_out
  // (view_size bytes). False, with nothing written, when the table has no slots or another
  // function count than the views' (TABLE_FUNCTION_COUNT).
  bool (*write_view)(const TableObject& table, ORZATableHandle handle, unsigned long long build,
                     void* view_out);
  // The table handle and build a view of the kind (view_size bytes) was taken from.
  void (*read_origin)(const void* view, ORZATableHandle& handle, unsigned long long& build);
};

// The description of `type` with keys of `key_bits`; null for a kind that is not offered.
const TableKind* FindKind(ORZAHashTableType type, unsigned key_bits);

}  // namespace Kesto::CuckooHashing
