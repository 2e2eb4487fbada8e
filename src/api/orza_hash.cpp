// The exported functions: handle lookup, kind dispatch, and the result codes.
#include "orza_hash.h"

#include <new>

#include "api/table_kinds.h"
#include "api/table_record.h"
#include "handle_registry.h"

using Kesto::CuckooHashing::TableRecord;

const unsigned int ORZA_HASH_KEY_NOT_FOUND = 0xFFFFFFFFu;

namespace {

orza::HandleRegistry<TableRecord>& tables() {
  static auto* registry = new orza::HandleRegistry<TableRecord>;  // outlives static destructors
  return *registry;
}

// The record of a live handle whose kind is offered, or nullptr with the code to return.
TableRecord* find_table(ORZATableHandle handle, ORZAResult& refusal) {
  TableRecord* record = tables().find(handle);
  if (record == nullptr) {
    refusal = ORZA_ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (!Kesto::CuckooHashing::IsOfferedKind(record->config.type)) {
    refusal = ORZA_ERROR_UNSUPPORTED;
    return nullptr;
  }
  return record;
}

}  // namespace

// For the exported functions of the other files (device views, stream-ordered lookups).
TableRecord* Kesto::CuckooHashing::FindTableRecord(ORZATableHandle handle, ORZAResult& refusal) {
  return find_table(handle, refusal);
}

ORZAResult orzaHashTable(ORZALibraryHandle library, ORZATableHandle* table_out,
                         const ORZAHashTableConfig* config) {
  if (table_out == nullptr || config == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  cudaDeviceProp properties;
  if (orzaGetDeviceProperties(library, &properties) != ORZA_OK) return ORZA_ERROR_INVALID_HANDLE;
  if (properties.major < 2) return ORZA_ERROR_UNSUPPORTED;

  std::unique_ptr<Kesto::CuckooHashing::HashTable> table =
      Kesto::CuckooHashing::MakeTable(config->type);
  if (!table) {
    return Kesto::CuckooHashing::IsOfferedKind(config->type) ? ORZA_ERROR_FAILED
                                                             : ORZA_ERROR_UNSUPPORTED;
  }
  table->library_handle = library;
  // The table has printed its reason; a table without slots is of no use to the caller.
  if (!table->Initialize(config->entry_count, config->space_usage, 4)) return ORZA_ERROR_FAILED;

  std::unique_ptr<TableRecord> record(new (std::nothrow) TableRecord{*config, std::move(table)});
  if (!record) return ORZA_ERROR_FAILED;
  const ORZATableHandle handle = tables().add(record);
  if (handle == 0) return ORZA_ERROR_FAILED;  // the record, and its table, are freed here
  *table_out = handle;
  return ORZA_OK;
}

ORZAResult orzaHashInsert(ORZATableHandle handle, const unsigned int* keys,
                          const unsigned int* values, unsigned int count) {
  ORZAResult refusal = ORZA_OK;
  TableRecord* record = find_table(handle, refusal);
  if (record == nullptr) return refusal;
  const bool built = record->table->Build(count, keys, values);
  Kesto::CuckooHashing::NoteBuild(*record, built);
  return built ? ORZA_OK : ORZA_ERROR_FAILED;
}

ORZAResult orzaHashRetrieve(ORZATableHandle handle, const unsigned int* keys, void* results,
                            unsigned int count) {
  ORZAResult refusal = ORZA_OK;
  TableRecord* record = find_table(handle, refusal);
  if (record == nullptr) return refusal;
  Kesto::CuckooHashing::RetrieveByKind(record->config.type, *record->table, count, keys, results);
  return ORZA_OK;
}

ORZAResult orzaDestroyHashTable(ORZALibraryHandle, ORZATableHandle handle) {
  // Destruction runs the table's destructor, then frees the record.
  return tables().remove(handle) ? ORZA_OK : ORZA_ERROR_INVALID_HANDLE;
}

ORZAResult orzaMultivalueHashGetValuesSize(ORZATableHandle handle, unsigned int* size_out) {
  ORZAResult refusal = ORZA_OK;
  TableRecord* record = find_table(handle, refusal);
  if (record == nullptr) return refusal;
  unsigned* values = nullptr;
  unsigned count = 0;
  if (!Kesto::CuckooHashing::MultivalueValues(record->config.type, *record->table, &values,
                                              &count)) {
    return ORZA_ERROR_UNSUPPORTED;
  }
  if (size_out == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  *size_out = count;
  return ORZA_OK;
}

ORZAResult orzaMultivalueHashGetAllValues(ORZATableHandle handle, unsigned int** values_out) {
  ORZAResult refusal = ORZA_OK;
  TableRecord* record = find_table(handle, refusal);
  if (record == nullptr) return refusal;
  unsigned* values = nullptr;
  unsigned count = 0;
  if (!Kesto::CuckooHashing::MultivalueValues(record->config.type, *record->table, &values,
                                              &count)) {
    return ORZA_ERROR_UNSUPPORTED;
  }
  if (values_out == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  *values_out = values;
  return ORZA_OK;
}
