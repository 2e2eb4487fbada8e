// The exported functions: handle lookup and locking, array checks, kind dispatch, and the result
// codes.
#include "orza_hash.h"

#include <new>

#include "api/guarded_call.h"
#include "api/table_access.h"
#include "api/table_kinds.h"
#include "common/error_check.h"

using Kesto::CuckooHashing::CheckArray;
using Kesto::CuckooHashing::GuardedCall;
using Kesto::CuckooHashing::LockedTable;
using Kesto::CuckooHashing::TableRecord;

const unsigned int ORZA_HASH_KEY_NOT_FOUND = 0xFFFFFFFFu;

namespace {

// The bytes of one lookup result of a kind.
std::size_t ResultBytes(ORZAHashTableType kind) {
  return kind == ORZA_TABLE_MULTIVALUE ? sizeof(uint2) : sizeof(unsigned);
}

}  // namespace

namespace {

ORZAResult CreateTable(ORZALibraryHandle library, ORZATableHandle* table_out,
                       const ORZAHashTableConfig* config) {
  if (table_out == nullptr || config == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  cudaDeviceProp properties;
  if (orzaGetDeviceProperties(library, &properties) != ORZA_OK) return ORZA_ERROR_INVALID_HANDLE;
  if (properties.major < 2) return ORZA_ERROR_UNSUPPORTED;

  std::unique_ptr<Kesto::CuckooHashing::HashTable> table =
      Kesto::CuckooHashing::MakeTable(config->type);
  if (!table) {
    return Kesto::CuckooHashing::IsOfferedKind(config->type) ? ORZA_ERROR_OUT_OF_MEMORY
                                                             : ORZA_ERROR_UNSUPPORTED;
  }
  table->library_handle = library;
  // The table has printed its reason; a table without slots is of no use to the caller. A
  // refused allocation throws, and the table frees what it had on the way out.
  if (!table->Initialize(config->entry_count, config->space_usage, 4)) return ORZA_ERROR_FAILED;

  std::unique_ptr<TableRecord> record(new (std::nothrow)
                                          TableRecord{*config, std::move(table), {}});
  if (!record) return ORZA_ERROR_OUT_OF_MEMORY;
  ORZA_SAFE_CALL(cudaGetDevice(&record->device));
  const ORZATableHandle handle = Kesto::CuckooHashing::RegisterTable(record);
  if (handle == 0) return ORZA_ERROR_FAILED;  // the record, and its table, are freed here
  *table_out = handle;
  return ORZA_OK;
}

ORZAResult Insert(ORZATableHandle handle, const unsigned int* keys, const unsigned int* values,
                  unsigned int count) {
  const LockedTable locked(handle);
  if (locked.refusal() != ORZA_OK) return locked.refusal();
  constexpr const char* kFunction = "orzaHashInsert";
  if (const ORZAResult bad = CheckArray(kFunction, "keys", keys, sizeof(unsigned), count)) {
    return bad;
  }
  // A compacting table reads no values; it takes any address, null included.
  if (locked.kind() != ORZA_TABLE_COMPACTING) {
    if (const ORZAResult bad = CheckArray(kFunction, "values", values, sizeof(unsigned), count)) {
      return bad;
    }
  }
  bool built = false;
  try {
    built = locked.table().Build(count, keys, values);
  } catch (const Kesto::CuckooHashing::DeviceFailure& failure) {
    // A refused allocation left the table and its last build as they were; any other failure
    // ended the build part-way, and views of the last build are no longer valid.
    if (!failure.allocation) Kesto::CuckooHashing::NoteBuild(locked.record(), false);
    throw;
  }
  Kesto::CuckooHashing::NoteBuild(locked.record(), built);
  return built ? ORZA_OK : ORZA_ERROR_FAILED;
}

ORZAResult Retrieve(ORZATableHandle handle, const unsigned int* keys, void* results,
                    unsigned int count) {
  const LockedTable locked(handle);
  if (locked.refusal() != ORZA_OK) return locked.refusal();
  constexpr const char* kFunction = "orzaHashRetrieve";
  if (const ORZAResult bad = CheckArray(kFunction, "keys", keys, sizeof(unsigned), count)) {
    return bad;
  }
  if (const ORZAResult bad =
          CheckArray(kFunction, "results", results, ResultBytes(locked.kind()), count)) {
    return bad;
  }
  Kesto::CuckooHashing::RetrieveByKind(locked.kind(), locked.table(), count, keys, results);
  return ORZA_OK;
}

ORZAResult ValuesOf(ORZATableHandle handle, unsigned** values, unsigned* count) {
  const LockedTable locked(handle);
  if (locked.refusal() != ORZA_OK) return locked.refusal();
  if (!Kesto::CuckooHashing::MultivalueValues(locked.kind(), locked.table(), values, count)) {
    return ORZA_ERROR_UNSUPPORTED;
  }
  return ORZA_OK;
}

}  // namespace

ORZAResult orzaHashTable(ORZALibraryHandle library, ORZATableHandle* table_out,
                         const ORZAHashTableConfig* config) {
  return GuardedCall("orzaHashTable", true,
                     [&] { return CreateTable(library, table_out, config); });
}

ORZAResult orzaHashInsert(ORZATableHandle handle, const unsigned int* keys,
                          const unsigned int* values, unsigned int count) {
  return GuardedCall("orzaHashInsert", true, [&] { return Insert(handle, keys, values, count); });
}

ORZAResult orzaHashRetrieve(ORZATableHandle handle, const unsigned int* keys, void* results,
                            unsigned int count) {
  return GuardedCall("orzaHashRetrieve", true,
                     [&] { return Retrieve(handle, keys, results, count); });
}

ORZAResult orzaDestroyHashTable(ORZALibraryHandle, ORZATableHandle handle) {
  // Destruction runs the table's destructor, then frees the record. It goes ahead with an error
  // pending: a caller cleaning up after its own error must be able to.
  return GuardedCall("orzaDestroyHashTable", false,
                     [&] { return Kesto::CuckooHashing::DestroyTable(handle); });
}

ORZAResult orzaMultivalueHashGetValuesSize(ORZATableHandle handle, unsigned int* size_out) {
  return GuardedCall("orzaMultivalueHashGetValuesSize", false, [&] {
    unsigned* values = nullptr;
    unsigned count = 0;
    const ORZAResult result = ValuesOf(handle, &values, &count);
    if (result != ORZA_OK) return result;
    if (size_out == nullptr) return ORZA_ERROR_INVALID_HANDLE;
    *size_out = count;
    return ORZA_OK;
  });
}

ORZAResult orzaMultivalueHashGetAllValues(ORZATableHandle handle, unsigned int** values_out) {
  return GuardedCall("orzaMultivalueHashGetAllValues", false, [&] {
    unsigned* values = nullptr;
    unsigned count = 0;
    const ORZAResult result = ValuesOf(handle, &values, &count);
    if (result != ORZA_OK) return result;
    if (values_out == nullptr) return ORZA_ERROR_INVALID_HANDLE;
    *values_out = values;
    return ORZA_OK;
  });
}

// The distinct keys of compacting and multivalue tables.

namespace {

// The distinct keys of a live table, or the code to return.
ORZAResult FindDistinctKeys(ORZATableHandle handle, unsigned** keys, unsigned* key_count) {
  const LockedTable locked(handle);
  if (locked.refusal() != ORZA_OK) return locked.refusal();
  if (!Kesto::CuckooHashing::DistinctKeys(locked.kind(), locked.table(), keys, key_count)) {
    return ORZA_ERROR_UNSUPPORTED;
  }
  return ORZA_OK;
}

}  // namespace

ORZAResult orzaHashGetKeysSize(ORZATableHandle handle, unsigned int* size_out) {
  return GuardedCall("orzaHashGetKeysSize", false, [&] {
    unsigned* keys = nullptr;
    unsigned count = 0;
    const ORZAResult result = FindDistinctKeys(handle, &keys, &count);
    if (result != ORZA_OK) return result;
    if (size_out == nullptr) return ORZA_ERROR_INVALID_HANDLE;
    *size_out = count;
    return ORZA_OK;
  });
}

ORZAResult orzaHashGetAllKeys(ORZATableHandle handle, unsigned int** keys_out) {
  return GuardedCall("orzaHashGetAllKeys", false, [&] {
    unsigned* keys = nullptr;
    unsigned count = 0;
    const ORZAResult result = FindDistinctKeys(handle, &keys, &count);
    if (result != ORZA_OK) return result;
    if (keys_out == nullptr) return ORZA_ERROR_INVALID_HANDLE;
    *keys_out = keys;
    return ORZA_OK;
  });
}
