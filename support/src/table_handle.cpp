/*
 * Keeps one library table alive under an owning handle and reads a table's arrays through pairs of
 * getters. Library refusals come back as result codes for the caller to act on.
 */
#include "orza_support/table_handle.h"

namespace orza_support {

namespace {

// `read_count`, then `read_data`, the pair of getters of one array.
template <class ReadCount, class ReadData>
TableArray ReadArray(ReadCount read_count, ReadData read_data, const char* count_step,
                     const char* data_step) {
  TableArray array;
  if ((array.result = read_count(&array.count)) != ORZA_OK) {
    // The address getter is skipped here, so `data` stays null.
    array.refused_step = count_step;
  } else if ((array.result = read_data(&array.data)) != ORZA_OK) {
    // `count` is already filled at this point, so callers must check `result` before trusting it.
    array.refused_step = data_step;
  }
  return array;
}

}  // namespace

std::size_t ResultWords(ORZAHashTableType kind) {
  return kind == ORZA_TABLE_MULTIVALUE ? 2 : 1;
}

ORZAResult TableHandle::Create(ORZALibraryHandle library, ORZAHashTableType kind,
                               unsigned entry_count, float space_usage, unsigned key_bits) {
  (void)Destroy();
  const ORZAHashTableConfig config{kind, entry_count, space_usage};
  // A local receives the new handle, so a refused creation leaves the object empty: Destroy has
  // already zeroed `table_`.
  ORZATableHandle table = 0;
  const ORZAResult result = key_bits == 64 ? orzaHash64Table(library, &table, &config)
                                           : orzaHashTable(library, &table, &config);
  if (result != ORZA_OK) return result;
  library_ = library;
  table_ = table;
  kind_ = kind;
  // Records the width actually made: anything but 64, say 16, went to orzaHashTable above and is
  // stored as 32.
  key_bits_ = key_bits == 64 ? 64 : 32;
  return ORZA_OK;
}

ORZAResult TableHandle::Destroy() {
  if (table_ == 0) return ORZA_OK;
  const ORZAResult result = orzaDestroyHashTable(library_, table_);
  // Cleared even when the library refuses, so the destructor or a later Create does not destroy
  // the same handle twice.
  table_ = 0;
  return result;
}

TableArray DistinctKeys(ORZATableHandle table) {
  return ReadArray([&](unsigned* count) { return orzaHashGetKeysSize(table, count); },
                   [&](unsigned** keys) { return orzaHashGetAllKeys(table, keys); },
                   "reading the key count", "reading the keys");
}

// The returned TableArray carries a bare pointer and frees nothing when it goes.
TableArray GroupedValues(ORZATableHandle table) {
  return ReadArray([&](unsigned* count) { return orzaMultivalueHashGetValuesSize(table, count); },
                   [&](unsigned** values) { return orzaMultivalueHashGetAllValues(table, values); },
                   "reading the value count", "reading the values");
}

}  // namespace orza_support
