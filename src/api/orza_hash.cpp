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
  return record->table->Build(count, keys, values) ? ORZA_OK : ORZA_ERROR_FAILED;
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

// The distinct keys of compacting and multivalue tables.

namespace {

// The distinct keys of a live table, or the code to return.
ORZAResult FindDistinctKeys(ORZATableHandle handle, unsigned** keys, unsigned* key_count) {
  ORZAResult refusal = ORZA_OK;
  TableRecord* record = find_table(handle, refusal);
  if (record == nullptr) return refusal;
  if (!Kesto::CuckooHashing::DistinctKeys(record->config.type, *record->table, keys, key_count)) {
    return ORZA_ERROR_UNSUPPORTED;
  }
  return ORZA_OK;
}

}  // namespace

ORZAResult orzaHashGetKeysSize(ORZATableHandle handle, unsigned int* size_out) {
  unsigned* keys = nullptr;
  unsigned count = 0;
  const ORZAResult result = FindDistinctKeys(handle, &keys, &count);
  if (result != ORZA_OK) return result;
  if (size_out == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  *size_out = count;
  return ORZA_OK;
}

ORZAResult orzaHashGetAllKeys(ORZATableHandle handle, unsigned int** keys_out) {
  unsigned* keys = nullptr;
  unsigned count = 0;
  const ORZAResult result = FindDistinctKeys(handle, &keys, &count);
  if (result != ORZA_OK) return result;
  if (keys_out == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  *keys_out = keys;
  return ORZA_OK;
}
