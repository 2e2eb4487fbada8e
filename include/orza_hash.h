// orza_hash32: hash tables of 32-bit keys in device memory, built by parallel cuckoo hashing
// and queried in batches. Keys, values, queries and results are device arrays (see
// orza_runtime.h); a table is created for a library instance of orza32 (see orza32.h).
//
// Every function returns an ORZAResult:
//   ORZA_OK                     done;
//   ORZA_ERROR_INVALID_HANDLE   the table or library handle is 0, unknown or destroyed, or an
//                               output address is null: nothing was done or written;
//   ORZA_ERROR_UNSUPPORTED      compute capability below 2.0, a kind other than 0, 1, 2, or an
//                               operation that does not apply to the table's kind;
//   ORZA_ERROR_FAILED           the table could not be sized or allocated, or a build was
//                               refused or did not succeed within its attempts (the table is
//                               then still valid and can be built again or destroyed).
// Device errors are not returned: the library prints them to standard error and ends the
// process with status 1. The library is driven from one host thread at a time.
#pragma once

#include "orza32.h"
#include "orza_result.h"

#if defined(_WIN32)
#define ORZA_HASH_API
#else
#define ORZA_HASH_API __attribute__((visibility("default")))
#endif

enum ORZAHashTableType : unsigned {
  ORZA_TABLE_BASIC = 0,       // key -> one value
  ORZA_TABLE_COMPACTING = 1,  // key -> dense index 0 .. U-1 of the distinct keys of a batch
  ORZA_TABLE_MULTIVALUE = 2,  // key -> (first, count) run in the table's value array
  ORZA_TABLE_INVALID = 3,
};

struct ORZAHashTableConfig {
  ORZAHashTableType type;
  unsigned int entry_count;  // entries the table is sized for
  float space_usage;         // slots per entry; at least 1.03
};

typedef unsigned int ORZATableHandle;

// Written by lookups for an absent key (basic and compacting tables). 0xFFFFFFFF is also the
// one key that cannot be stored.
extern ORZA_HASH_API const unsigned int ORZA_HASH_KEY_NOT_FOUND;

// Creates a table of config->type for `library`'s device and writes its handle. On a refusal
// nothing is written to *table_out and nothing stays allocated.
ORZA_HASH_API ORZAResult orzaHashTable(ORZALibraryHandle library, ORZATableHandle* table_out,
                                       const ORZAHashTableConfig* config);

// Builds the table anew from `count` device keys and values (values are ignored by compacting
// tables). The key 0xFFFFFFFF cannot be stored: a basic table refuses the batch; a compacting
// table drops it and does not count it (a batch of one key, which allows no eviction, fails).
ORZA_HASH_API ORZAResult orzaHashInsert(ORZATableHandle table, const unsigned int* keys,
                                        const unsigned int* values, unsigned int count);

// Looks up `count` device keys. Results: one unsigned per key for basic (the value) and
// compacting (the dense index) tables, ORZA_HASH_KEY_NOT_FOUND when absent; one uint2 per key for
// multivalue tables, (0, 0) when absent. Returns once the lookup is queued on the default stream.
ORZA_HASH_API ORZAResult orzaHashRetrieve(ORZATableHandle table, const unsigned int* keys,
                                          void* results, unsigned int count);

// Destroys the table and its device memory. `library` is not used.
ORZA_HASH_API ORZAResult orzaDestroyHashTable(ORZALibraryHandle library, ORZATableHandle table);

// Multivalue tables only: the number of values the last build stored.
ORZA_HASH_API ORZAResult orzaMultivalueHashGetValuesSize(ORZATableHandle table,
                                                         unsigned int* size_out);

// Multivalue tables only: the device address of the table's value array, where each key's run
// (first, count) lies. The array stays owned by the table.
ORZA_HASH_API ORZAResult orzaMultivalueHashGetAllValues(ORZATableHandle table,
                                                        unsigned int** values_out);

// Stream-ordered lookups. As orzaHashRetrieve, queued on `stream` (0: the default stream): the
// call returns without waiting, and the results are there once the stream has run the lookup
// (cudaStreamSynchronize, an event recorded after it, or later work on the same stream). Until
// then the keys and results must stay allocated and untouched.
// The other calls keep their ordering: a build or destruction of the table runs on the default
// stream, which waits for the work already queued on streams created by cudaStreamCreate (on
// streams created with cudaStreamNonBlocking, synchronise before building or destroying).
// Builds have no stream-ordered variant: every attempt reads the failure flag back to decide
// whether to try again, so orzaHashInsert waits for its kernels whatever the stream. The
// multivalue getters do no device work (the size and the array's address are known to the
// host), so they need none either.
ORZA_HASH_API ORZAResult orzaHashRetrieveAsync(ORZATableHandle table, const unsigned int* keys,
                                               void* results, unsigned int count,
                                               cudaStream_t stream);
