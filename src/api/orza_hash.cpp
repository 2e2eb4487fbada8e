// The exported functions: handle lookup and locking, array checks, kind dispatch, and the result
// codes, for tables of both key widths.
#include "orza_hash.h"

#include <new>
#include <type_traits>

#include "api/guarded_call.h"
#include "api/table_access.h"
#include "api/table_kinds.h"
#include "common/error_check.h"
#include "hash_functions/function_count.h"

using Kesto::CuckooHashing::CheckArray;
using Kesto::CuckooHashing::GuardedCall;
using Kesto::CuckooHashing::LockedTable;
using Kesto::CuckooHashing::TableRecord;

const unsigned int ORZA_HASH_KEY_NOT_FOUND = 0xFFFFFFFFu;
const unsigned long long ORZA_HASH64_RESERVED_KEY = 0xFFFFFFFFFFFFFFFFull;

namespace {

ORZAResult CreateTable(ORZALibraryHandle library, ORZATableHandle* table_out,
                       const ORZAHashTableConfig* config, unsigned key_bits) {
  if (table_out == nullptr || config == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  cudaDeviceProp properties;
  if (orzaGetDeviceProperties(library, &properties) != ORZA_OK) return ORZA_ERROR_INVALID_HANDLE;
  if (properties.major < 2) return ORZA_ERROR_UNSUPPORTED;

  const Kesto::CuckooHashing::TableKind* kind =
      Kesto::CuckooHashing::FindKind(config->type, key_bits);
  if (kind == nullptr) return ORZA_ERROR_UNSUPPORTED;
  std::unique_ptr<Kesto::CuckooHashing::TableObject> table = kind->make();
  if (!table) return ORZA_ERROR_OUT_OF_MEMORY;
  table->library_handle = library;
  // The table has printed its reason; a table without slots is of no use to the caller. A
  // refused allocation throws, and the table frees what it had on the way out.
  if (!table->Initialize(config->entry_count, config->space_usage,
                         Kesto::CuckooHashing::TABLE_FUNCTION_COUNT)) {
    return ORZA_ERROR_FAILED;
  }

  std::unique_ptr<TableRecord> record(new (std::nothrow)
                                          TableRecord{*config, std::move(table), key_bits, {}});
  if (!record) return ORZA_ERROR_OUT_OF_MEMORY;
  ORZA_SAFE_CALL(cudaGetDevice(&record->device));
  const ORZATableHandle handle = Kesto::CuckooHashing::RegisterTable(record);
  if (handle == 0) return ORZA_ERROR_FAILED;  // the record, and its table, are freed here
  *table_out = handle;
  return ORZA_OK;
}

// A build of keys of `key_bits`, which must be the table's.
ORZAResult Insert(const char* function, ORZATableHandle handle, unsigned key_bits, const void* keys,
                  const unsigned int* values, unsigned int count) {
  const LockedTable locked(handle);
  if (locked.refusal() != ORZA_OK) return locked.refusal();
  if (locked.key_bits() != key_bits) return ORZA_ERROR_UNSUPPORTED;
  if (const ORZAResult bad = CheckArray(function, "keys", keys, key_bits / 8, count)) {
    return bad;
  }
  // A kind that reads no values takes any address, null included.
  if (locked.description().reads_values) {
    if (const ORZAResult bad = CheckArray(function, "values", values, sizeof(unsigned), count)) {
      return bad;
    }
  }
  bool built = false;
  try {
    built = locked.description().build(locked.table(), count, keys, values);
  } catch (const Kesto::CuckooHashing::DeviceFailure& failure) {
    // A refused allocation left the table and its last build as they were; any other failure
    // ended the build part-way, and views of the last build are no longer valid.
    if (!failure.allocation) Kesto::CuckooHashing::NoteBuild(locked.record(), false);
    throw;
  }
  Kesto::CuckooHashing::NoteBuild(locked.record(), built);
  return built ? ORZA_OK : ORZA_ERROR_FAILED;
}

// The getters of a kind's array, a member of its TableKind.
using ArrayGetter = bool (*Kesto::CuckooHashing::TableKind::*)(Kesto::CuckooHashing::TableObject&,
                                                               void**, unsigned*);

// One array of a table read through one of its pair of getters: the kind's `getter` finds the
// array of a live table (false: the kind has none, ORZA_ERROR_UNSUPPORTED); then `out` (null:
// ORZA_ERROR_INVALID_HANDLE) receives the count (an unsigned) or the address. An address is of
// elements of `key_bits` (0: of either width, the values), and a table of the other width is
// refused with ORZA_ERROR_UNSUPPORTED.
template <class Out>
ORZAResult GetTableArray(const char* function, ORZATableHandle handle, Out* out, ArrayGetter getter,
                         unsigned key_bits = 0) {
  return GuardedCall(function, false, [&] {
    const LockedTable locked(handle);
    if (locked.refusal() != ORZA_OK) return locked.refusal();
    if (key_bits != 0 && locked.key_bits() != key_bits) return ORZA_ERROR_UNSUPPORTED;
    void* array = nullptr;
    unsigned count = 0;
    if (!(locked.description().*getter)(locked.table(), &array, &count)) {
      return ORZA_ERROR_UNSUPPORTED;
    }
    if (out == nullptr) return ORZA_ERROR_INVALID_HANDLE;
    if constexpr (std::is_same_v<Out, unsigned>) {
      *out = count;
    } else {
      *out = static_cast<Out>(array);
    }
    return ORZA_OK;
  });
}

}  // namespace

ORZAResult orzaHashTable(ORZALibraryHandle library, ORZATableHandle* table_out,
                         const ORZAHashTableConfig* config) {
  return GuardedCall("orzaHashTable", true,
                     [&] { return CreateTable(library, table_out, config, 32); });
}

ORZAResult orzaHash64Table(ORZALibraryHandle library, ORZATableHandle* table_out,
                           const ORZAHashTableConfig* config) {
  return GuardedCall("orzaHash64Table", true,
                     [&] { return CreateTable(library, table_out, config, 64); });
}

ORZAResult orzaHashInsert(ORZATableHandle handle, const unsigned int* keys,
                          const unsigned int* values, unsigned int count) {
  return GuardedCall("orzaHashInsert", true,
                     [&] { return Insert("orzaHashInsert", handle, 32, keys, values, count); });
}

ORZAResult orzaHash64Insert(ORZATableHandle handle, const unsigned long long* keys,
                            const unsigned int* values, unsigned int count) {
  return GuardedCall("orzaHash64Insert", true,
                     [&] { return Insert("orzaHash64Insert", handle, 64, keys, values, count); });
}

ORZAResult orzaDestroyHashTable(ORZALibraryHandle, ORZATableHandle handle) {
  // Destruction runs the table's destructor, then frees the record. It goes ahead with an error
  // pending: a caller cleaning up after its own error must be able to.
  return GuardedCall("orzaDestroyHashTable", false,
                     [&] { return Kesto::CuckooHashing::DestroyTable(handle); });
}

// The grouped values of multivalue tables, and the distinct keys of compacting and multivalue
// tables.

ORZAResult orzaMultivalueHashGetValuesSize(ORZATableHandle handle, unsigned int* size_out) {
  return GetTableArray("orzaMultivalueHashGetValuesSize", handle, size_out,
                       &Kesto::CuckooHashing::TableKind::grouped_values);
}

ORZAResult orzaMultivalueHashGetAllValues(ORZATableHandle handle, unsigned int** values_out) {
  return GetTableArray("orzaMultivalueHashGetAllValues", handle, values_out,
                       &Kesto::CuckooHashing::TableKind::grouped_values);
}

ORZAResult orzaHashGetKeysSize(ORZATableHandle handle, unsigned int* size_out) {
  return GetTableArray("orzaHashGetKeysSize", handle, size_out,
                       &Kesto::CuckooHashing::TableKind::distinct_keys);
}

ORZAResult orzaHashGetAllKeys(ORZATableHandle handle, unsigned int** keys_out) {
  return GetTableArray("orzaHashGetAllKeys", handle, keys_out,
                       &Kesto::CuckooHashing::TableKind::distinct_keys, 32);
}

ORZAResult orzaHash64GetAllKeys(ORZATableHandle handle, unsigned long long** keys_out) {
  return GetTableArray("orzaHash64GetAllKeys", handle, keys_out,
                       &Kesto::CuckooHashing::TableKind::distinct_keys, 64);
}
