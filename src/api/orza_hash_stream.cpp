// Lookups: the stream-ordered form, and orzaHashRetrieve, which is that form on the default stream
// (both return once the lookup is queued).
#include "api/guarded_call.h"
#include "api/table_access.h"
#include "api/table_kinds.h"
#include "common/device_arrays.h"
#include "common/messages.h"
#include "orza_hash.h"

namespace {

// A lookup of keys of `key_bits` (the table's) queued on `stream`; `function` names the exported
// function in the refusals' lines.
ORZAResult RetrieveOnStream(const char* function, ORZATableHandle handle, unsigned key_bits,
                            const void* keys, void* results, unsigned int count,
                            cudaStream_t stream) {
  // The lock covers the checks and the queueing; the lookup itself may still be running on the
  // stream after this object has gone.
  const Kesto::CuckooHashing::LockedTable locked(handle);
  if (locked.refusal() != ORZA_OK) return locked.refusal();
  // This must come before the key check and the retrieve call, since both take the element type of
  // the untyped keys from key_bits.
  if (locked.key_bits() != key_bits) return ORZA_ERROR_UNSUPPORTED;
  using Kesto::CuckooHashing::CheckArray;
  if (const ORZAResult bad = CheckArray(function, "keys", keys, key_bits / 8, count)) {
    return bad;
  }
  const Kesto::CuckooHashing::TableKind& kind = locked.description();
  // The room needed depends on the table's kind, not only on the count: 100 keys need 400 bytes of
  // results for a basic or compacting table, which answers one unsigned per key, and 800 for a
  // multivalue table, which answers a uint2.
  if (const ORZAResult bad = CheckArray(function, "results", results, kind.result_bytes, count)) {
    return bad;
  }
  // The default stream is always live.
  if (!Kesto::CuckooHashing::StreamIsUsable(stream)) {
    // Tested before anything is queued, so a refused stream leaves the results array untouched.
    Kesto::CuckooHashing::PrintWarning(
        "%s: stream is not a live stream (destroyed, or never created); nothing was done.",
        function);
    return ORZA_ERROR_INVALID_ARGUMENT;
  }
  // The retrieve function returns nothing, so the ORZA_OK below says that the lookup was handed
  // over, not that any key was found or that the results can be read yet.
  kind.retrieve(locked.table(), count, keys, results, stream);
  return ORZA_OK;
}

}  // namespace

ORZAResult orzaHashRetrieveAsync(ORZATableHandle handle, const unsigned int* keys, void* results,
                                 unsigned int count, cudaStream_t stream) {
  return Kesto::CuckooHashing::GuardedCall("orzaHashRetrieveAsync", true, [&] {
    return RetrieveOnStream("orzaHashRetrieveAsync", handle, 32, keys, results, count, stream);
  });
}

ORZAResult orzaHashRetrieve(ORZATableHandle handle, const unsigned int* keys, void* results,
                            unsigned int count) {
  return Kesto::CuckooHashing::GuardedCall("orzaHashRetrieve", true, [&] {
    // The null stream is the default stream, so this differs from the Async form only in the
    // stream and in the name used in refusal lines.
    return RetrieveOnStream("orzaHashRetrieve", handle, 32, keys, results, count, nullptr);
  });
}

ORZAResult orzaHash64RetrieveAsync(ORZATableHandle handle, const unsigned long long* keys,
                                   void* results, unsigned int count, cudaStream_t stream) {
  return Kesto::CuckooHashing::GuardedCall("orzaHash64RetrieveAsync", true, [&] {
    return RetrieveOnStream("orzaHash64RetrieveAsync", handle, 64, keys, results, count, stream);
  });
}

ORZAResult orzaHash64Retrieve(ORZATableHandle handle, const unsigned long long* keys, void* results,
                              unsigned int count) {
  return Kesto::CuckooHashing::GuardedCall("orzaHash64Retrieve", true, [&] {
    // The width of 64 must match the key type of this signature, because the pointer loses its
    // type on the way into the helper.
    return RetrieveOnStream("orzaHash64Retrieve", handle, 64, keys, results, count, nullptr);
  });
}
