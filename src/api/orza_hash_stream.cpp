// Stream-ordered lookups: the same dispatch as orzaHashRetrieve, queued on the caller's stream.
#include "api/table_kinds.h"
#include "api/table_record.h"
#include "orza_hash.h"

ORZAResult orzaHashRetrieveAsync(ORZATableHandle handle, const unsigned int* keys, void* results,
                                 unsigned int count, cudaStream_t stream) {
  ORZAResult refusal = ORZA_OK;
  Kesto::CuckooHashing::TableRecord* record =
      Kesto::CuckooHashing::FindTableRecord(handle, refusal);
  if (record == nullptr) return refusal;
  Kesto::CuckooHashing::RetrieveByKind(record->config.type, *record->table, count, keys, results,
                                       stream);
  return ORZA_OK;
}
