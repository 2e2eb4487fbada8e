// Stream-ordered lookups: the same dispatch as orzaHashRetrieve, queued on the caller's stream.
#include "api/guarded_call.h"
#include "api/table_access.h"
#include "api/table_kinds.h"
#include "common/device_arrays.h"
#include "common/messages.h"
#include "orza_hash.h"

namespace {

ORZAResult RetrieveAsync(ORZATableHandle handle, const unsigned int* keys, void* results,
                         unsigned int count, cudaStream_t stream) {
  const Kesto::CuckooHashing::LockedTable locked(handle);
  if (locked.refusal() != ORZA_OK) return locked.refusal();
  constexpr const char* kFunction = "orzaHashRetrieveAsync";
  using Kesto::CuckooHashing::CheckArray;
  if (const ORZAResult bad = CheckArray(kFunction, "keys", keys, sizeof(unsigned), count)) {
    return bad;
  }
  const std::size_t result_bytes =
      locked.kind() == ORZA_TABLE_MULTIVALUE ? sizeof(uint2) : sizeof(unsigned);
  if (const ORZAResult bad = CheckArray(kFunction, "results", results, result_bytes, count)) {
    return bad;
  }
  if (!Kesto::CuckooHashing::StreamIsUsable(stream)) {
    Kesto::CuckooHashing::PrintWarning(
        "%s: stream is not a live stream (destroyed, or never created); nothing was done.",
        kFunction);
    return ORZA_ERROR_INVALID_ARGUMENT;
  }
  Kesto::CuckooHashing::RetrieveByKind(locked.kind(), locked.table(), count, keys, results, stream);
  return ORZA_OK;
}

}  // namespace

ORZAResult orzaHashRetrieveAsync(ORZATableHandle handle, const unsigned int* keys, void* results,
                                 unsigned int count, cudaStream_t stream) {
  return Kesto::CuckooHashing::GuardedCall("orzaHashRetrieveAsync", true, [&] {
    return RetrieveAsync(handle, keys, results, count, stream);
  });
}
