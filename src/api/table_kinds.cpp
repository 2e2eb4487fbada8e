/*
 * Each table type has one row here of sizes and function pointers, which lets calling code handle
 * every kind through a plain HashTable reference. FindKind picks the row by type; its make
 * function creates the table, and its other functions later cast that table back to the class it
 * was made as. A row's functions may therefore be used only on tables of that same row. No state
 * is kept and no lock is taken.
 */
#include "api/table_kinds.h"

#include <cstring>
#include <new>

#include "hash_compacting/compacting_hash_table.h"
#include "hash_multivalue/multivalue_hash_table.h"

namespace Kesto::CuckooHashing {

namespace {

// A table record's kind made its table, so the casts below always hold.

template <class Table>
std::unique_ptr<HashTable> Make() {
  // A refused allocation gives null instead of an exception. The object is later deleted through a
  // HashTable pointer, which needs a virtual destructor there.
  return std::unique_ptr<HashTable>(new (std::nothrow) Table);
}

void RetrieveWords(HashTable& table, unsigned count, const unsigned* keys, void* results,
                   cudaStream_t stream) {
  table.Retrieve(count, keys, static_cast<unsigned*>(results), stream);
}

void RetrieveRuns(HashTable& table, unsigned count, const unsigned* keys, void* results,
                  cudaStream_t stream) {
  // Each key is answered by a uint2, so `results` needs twice the room of the other kinds: 100
  // keys take 800 bytes, not 400.
  static_cast<MultivalueHashTable&>(table).RetrieveMulti(count, keys, static_cast<uint2*>(results),
                                                         stream);
}

// Both outputs stay unwritten, so the caller must test the result before reading them.
bool NoArray(HashTable&, unsigned**, unsigned*) {
  return false;
}

// The distinct keys of a compacting or multivalue table.
template <class Table>
bool DistinctKeysOf(HashTable& table, unsigned** keys, unsigned* key_count) {
  // Only the pointer and the count are handed out; no keys are copied.
  const auto& typed = static_cast<const Table&>(table);
  *keys = typed.distinct_keys;
  *key_count = typed.distinct_key_count;
  return true;
}

bool GroupedValuesOf(HashTable& table, unsigned** values, unsigned* value_count) {
  const auto& multivalue = static_cast<const MultivalueHashTable&>(table);
  *values = multivalue.grouped_values;
  *value_count = multivalue.value_count;
  return true;
}

template <class View>
void Write(const View& view, void* view_out) {
  // Copying bytes asks no alignment of `view_out`, but it must have room for the whole view.
  std::memcpy(view_out, &view, sizeof view);
}

// The views of basic and compacting tables: the probe table and the origin.
template <class View>
void WriteProbeView(const HashTable&, const ORZAHashProbeTable& probe_table, ORZATableHandle handle,
                    unsigned long long build, void* view_out) {
  Write(View{probe_table, handle, build}, view_out);
}

void WriteMultivalueView(const HashTable& table, const ORZAHashProbeTable& probe_table,
                         ORZATableHandle handle, unsigned long long build, void* view_out) {
  const auto& multivalue = static_cast<const MultivalueHashTable&>(table);
  // Members are filled by position, and here the origin comes after the value arrays, so
  // WriteProbeView's order would not fit.
  Write(ORZAHashMultivalueView{probe_table, multivalue.value_runs, multivalue.grouped_values,
                               multivalue.value_count, handle, build},
        view_out);
}

template <class View>
void ReadOrigin(const void* view, ORZATableHandle& handle, unsigned long long& build) {
  View copy;
  // The copy gives an aligned object whatever the address of `view`.
  std::memcpy(&copy, view, sizeof copy);
  handle = copy.handle;
  build = copy.build;
}

// Within a row, view_size, write_view and read_origin must name the same view type, and
// result_bytes must match what retrieve writes.
constexpr TableKind kKinds[] = {
    {.type = ORZA_TABLE_BASIC,
     .result_bytes = sizeof(unsigned),
     .reads_values = true,
     .view_size = sizeof(ORZAHashBasicView),
     .make = Make<HashTable>,
     .retrieve = RetrieveWords,
     .distinct_keys = NoArray,
     .grouped_values = NoArray,
     .write_view = WriteProbeView<ORZAHashBasicView>,
     .read_origin = ReadOrigin<ORZAHashBasicView>},
    {.type = ORZA_TABLE_COMPACTING,
     .result_bytes = sizeof(unsigned),
     .reads_values = false,
     .view_size = sizeof(ORZAHashCompactingView),
     .make = Make<CompactingHashTable>,
     .retrieve = RetrieveWords,
     .distinct_keys = DistinctKeysOf<CompactingHashTable>,
     .grouped_values = NoArray,
     .write_view = WriteProbeView<ORZAHashCompactingView>,
     .read_origin = ReadOrigin<ORZAHashCompactingView>},
    {.type = ORZA_TABLE_MULTIVALUE,
     .result_bytes = sizeof(uint2),
     .reads_values = true,
     .view_size = sizeof(ORZAHashMultivalueView),
     .make = Make<MultivalueHashTable>,
     .retrieve = RetrieveRuns,
     .distinct_keys = DistinctKeysOf<MultivalueHashTable>,
     .grouped_values = GroupedValuesOf,
     .write_view = WriteMultivalueView,
     .read_origin = ReadOrigin<ORZAHashMultivalueView>},
};

}  // namespace

const TableKind* FindKind(ORZAHashTableType type) {
  for (const TableKind& kind : kKinds) {
    // The row has static storage, so the pointer stays valid after the call.
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

const TableKind& KindOf(ORZAHashTableType type) {
  // There is no null check: a type not known to be offered must go through FindKind first.
  return *FindKind(type);
}

}  // namespace Kesto::CuckooHashing
