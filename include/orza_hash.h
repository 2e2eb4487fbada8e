// orza_hash32: hash tables of 32-bit keys in device memory, built by parallel cuckoo hashing
// and queried in batches; and the same three kinds for 64-bit keys (see "Tables of 64-bit keys"
// at the end). Keys, values, queries and results are device arrays (see
// orza_runtime.h); a table is created for a library instance of orza32 (see orza32.h).
//
// Every function returns an ORZAResult:
//   ORZA_OK                     done;
//   ORZA_ERROR_INVALID_HANDLE   the table or library handle is 0, unknown, destroyed or a handle
//                               of another kind (a library or plan handle where a table's is
//                               expected, or the reverse), or an output address is null: nothing
//                               was done or written;
//   ORZA_ERROR_INVALID_ARGUMENT a device array that the call would read or write is not usable
//                               for `count` elements (see "Device arrays"): nothing was done, and
//                               a line on standard output (or to the message callback, see
//                               Messages) names the function, the array and why;
//   ORZA_ERROR_UNSUPPORTED      compute capability below 2.0, a kind other than 0, 1, 2, or an
//                               operation that does not apply to the table's kind;
//   ORZA_ERROR_OUT_OF_MEMORY    device (or host) memory for the call could not be had: nothing
//                               was changed, the table answers as before and can be built again
//                               or destroyed;
//   ORZA_ERROR_DEVICE_ERROR_PENDING the calling thread had a device error pending before the
//                               call (create, insert, lookups): it is the caller's and stays
//                               pending, a line names it, and nothing was done;
//   ORZA_ERROR_FAILED           the table could not be sized, or a build was refused or did not
//                               succeed within its attempts, or a device call failed with an
//                               error the device recovers from (the table is then still valid and
//                               can be built again or destroyed).
// Sticky device faults (an illegal address, a kernel that died) are not returned: the device is
// unusable after them, so the library prints them to standard error and ends the process with
// status 1. No C++ exception leaves any function.
//
// Handles. Library, plan and table handles each carry their kind, so none is ever taken for
// another's. A destroyed handle stays refused: its number is not issued again until about 1.07e9
// more tables have been created, and handles never run out. The plans a table makes for its own
// use have handles that orza32's public plan functions refuse.
//
// Device arrays. With a non-zero count, every array that a call reads or writes must be given:
// a null array is refused on both backends. Built for the host backend (orza_runtime.h without a
// GPU), the library also knows every device allocation and refuses an array that does not lie
// within one live cudaMalloc block, or one registration of host memory at its device address
// (cudaHostRegister, cudaHostGetDevicePointer), for all `count` elements: a host address, a
// freed block, or a block too short for the count. On a GPU those mistakes give an
// illegal-address error that ends the process, or silently read and write other memory, so run
// new code on the host backend first. On both backends the library refuses addresses that
// cudaPointerGetAttributes does not call device-accessible: plain (pageable) host memory, even
// where the GPU could read it, and registered host memory at its host address where that is not
// its device address (always so under ORZA_HOST_STRICT=1); on the cuda backend the length of a
// device array cannot be checked. On both backends an array must be aligned to its elements (4
// bytes, 8 for a multivalue table's uint2 results: a GPU faults on a misaligned one) and be
// memory of the table's device. A count of 0 reads no array.
//
// Devices. A table belongs to the device that was current when it was created: every call on it
// runs on that device, whatever device the calling thread has chosen, and the thread's device is
// the same again when the call returns.
//
// Threads. Every function may be called from any thread. Calls on different tables run in
// parallel; calls on one table are serialised, so that each sees the table as a whole (a lookup
// answers from one complete build, never from one in progress), and a table destroyed while
// another thread calls it is either still whole for that call or refused as destroyed. Each
// build attempt draws its hash constants from the process-wide generator in one piece, so builds
// on several threads each take whole runs of its sequence (which runs they take depends on the
// threads' timing). Progress lines are printed whole. Device work of all threads goes to the
// default stream.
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
// tables, which take any `values` address, null included). The key 0xFFFFFFFF cannot be stored:
// a basic table refuses the batch; a compacting table drops it and does not count it (a batch of
// one key, which allows no eviction, fails).
ORZA_HASH_API ORZAResult orzaHashInsert(ORZATableHandle table, const unsigned int* keys,
                                        const unsigned int* values, unsigned int count);

// Looks up `count` device keys. Results: one unsigned per key for basic (the value) and
// compacting (the dense index) tables, ORZA_HASH_KEY_NOT_FOUND when absent; one uint2 per key for
// multivalue tables, (0, 0) when absent. Returns once the lookup is queued on the default stream.
ORZA_HASH_API ORZAResult orzaHashRetrieve(ORZATableHandle table, const unsigned int* keys,
                                          void* results, unsigned int count);

// Destroys the table and its device memory. `library` is not used.
ORZA_HASH_API ORZAResult orzaDestroyHashTable(ORZALibraryHandle library, ORZATableHandle table);

// Destroys tables of either key width.

// Multivalue tables only (of either key width): the number of values the last build stored.
ORZA_HASH_API ORZAResult orzaMultivalueHashGetValuesSize(ORZATableHandle table,
                                                         unsigned int* size_out);

// Multivalue tables only (of either key width): the device address of the table's value array,
// where each key's run (first, count) lies. The array stays owned by the table, and is valid until
// the table's next insert or its destruction.
ORZA_HASH_API ORZAResult orzaMultivalueHashGetAllValues(ORZATableHandle table,
                                                        unsigned int** values_out);

// The distinct keys of a compacting or a multivalue table, for callers that need the keys
// themselves (the uniques of a factorisation, the groups of a group-by). Basic tables refuse
// both with ORZA_ERROR_UNSUPPORTED and leave the output untouched; a null output gives
// ORZA_ERROR_INVALID_HANDLE. Ask after a successful build: after a build that failed, they may
// answer with no keys or with the keys of an earlier build.

// Compacting and multivalue tables (of either key width): the number of distinct keys of the last
// build, U.
ORZA_HASH_API ORZAResult orzaHashGetKeysSize(ORZATableHandle table, unsigned int* size_out);

// Compacting and multivalue tables: the device address of the U distinct keys of the last build.
// A compacting table lists them in dense-index order (the key of index i at position i); a
// multivalue table in ascending order, the order of their runs in the value array. The array
// stays owned by the table until its next build or its destruction; it is null while U is 0.
ORZA_HASH_API ORZAResult orzaHashGetAllKeys(ORZATableHandle table, unsigned int** keys_out);

// Stream-ordered lookups. As orzaHashRetrieve, queued on `stream` (0: the default stream): the
// call returns without waiting, and the results are there once the stream has run the lookup
// (cudaStreamSynchronize, an event recorded after it, or later work on the same stream). Until
// then the keys and results must stay allocated and untouched. On the host backend a stream that
// is not live (destroyed, or never created) is refused with ORZA_ERROR_INVALID_ARGUMENT and a
// line; the cuda backend cannot tell it from a live one. A build returns with its work done, so
// a lookup on any stream, non-blocking ones included, sees the whole table.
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

// Messages. The library's progress, warning and refusal lines (the "!!! ..." lines) go to
// standard output until a callback is set. From then on each line is handed to
// `callback(line, user_data)` instead, without its newline, whole and one at a time, on the
// thread whose call produced it; `line` is valid only during the call. The setting holds for the
// whole process; a null callback sends the lines to standard output again. ORZA_OK.
// The callback may not call the library: such a call (this setter included) does nothing and
// returns ORZA_ERROR_INVALID_ARGUMENT, with its line on standard error, instead of waiting for
// the locks the callback's own call holds. A callback that throws does not end the process: the
// exception is caught, the line it was given and the failure are written to standard error once,
// the call that printed returns its own result, and the callback stays set.
typedef void (*ORZAMessageCallback)(const char* line, void* user_data);
ORZA_HASH_API ORZAResult orzaHashSetMessageCallback(ORZAMessageCallback callback, void* user_data);

// Tables of 64-bit keys. The same three kinds, sizes, builds, lookups, refusals, result codes,
// messages, threads and streams as above, with keys (and queries) of unsigned long long, 8-byte
// aligned device arrays. Values, dense indices and runs stay 32-bit, and lookups answer
// ORZA_HASH_KEY_NOT_FOUND or (0, 0) for an absent key as above. A table is made by
// orzaHash64Table and then used through the functions below and the key-width-free ones above
// (orzaDestroyHashTable, orzaHashGetKeysSize, orzaMultivalueHashGetValuesSize,
// orzaMultivalueHashGetAllValues). The functions that take or give keys refuse a table of the
// other width with ORZA_ERROR_UNSUPPORTED, as an operation that does not apply to it:
// orzaHashInsert, orzaHashRetrieve, orzaHashRetrieveAsync and orzaHashGetAllKeys a table of
// 64-bit keys, the orzaHash64 functions a table of 32-bit keys.
//
// 0xFFFFFFFFFFFFFFFF marks empty slots and is the one key that cannot be stored, as 0xFFFFFFFF
// for 32-bit keys: a basic or multivalue table refuses a batch that holds it, a compacting table
// drops it and does not count it, and lookups answer it as absent.
extern ORZA_HASH_API const unsigned long long ORZA_HASH64_RESERVED_KEY;

ORZA_HASH_API ORZAResult orzaHash64Table(ORZALibraryHandle library, ORZATableHandle* table_out,
                                         const ORZAHashTableConfig* config);
ORZA_HASH_API ORZAResult orzaHash64Insert(ORZATableHandle table, const unsigned long long* keys,
                                          const unsigned int* values, unsigned int count);
ORZA_HASH_API ORZAResult orzaHash64Retrieve(ORZATableHandle table, const unsigned long long* keys,
                                            void* results, unsigned int count);
ORZA_HASH_API ORZAResult orzaHash64RetrieveAsync(ORZATableHandle table,
                                                 const unsigned long long* keys, void* results,
                                                 unsigned int count, cudaStream_t stream);
// The U distinct keys of the last build, as orzaHashGetAllKeys gives them for 32-bit keys.
ORZA_HASH_API ORZAResult orzaHash64GetAllKeys(ORZATableHandle table, unsigned long long** keys_out);

// Reduce by key ("insert or apply"): per-group aggregates of a value column, over a compacting
// table built from the group keys. Build the table from the keys with orzaHashInsert (or
// orzaHash64Insert), then call orzaHashAggregate (orzaHash64Aggregate) with the same keys, or
// any others, and one value per key: each row whose key the table holds applies its value to the
// accumulators of the key's dense index, in one parallel pass with device atomics. Read U with
// orzaHashGetKeysSize and the key of each index with orzaHashGetAllKeys (orzaHash64GetAllKeys).
//
// Values are 64-bit, of one ORZAHashValueType. Each accumulator is a device array of U elements
// of 8 bytes, 8-byte aligned, given in ORZAHashAggregates; a null member is not computed. The call
// first sets every given array to its identity, so that a group's entry depends only on this
// call's rows:
//   counts      unsigned long long: the values applied (float64: those that are not NaN);
//   sums        of the value type: integer sums wrap modulo 2^64 (int64 and uint64 alike),
//               float64 sums add in float64 in no fixed order (the last bits may differ from run
//               to run); 0 for a group without values;
//   minima,     of the value type; a group without values keeps the identity: the largest value
//   maxima      of the type (+inf for float64) for minima, the smallest (-inf) for maxima. Among
//               float64 values that compare equal (0.0 and -0.0) either may be kept;
//   float_sums  double: the values converted to float64, summed (a mean of integers from the
//               values, not from a wrapped integer sum).
// Rows whose key the table does not hold apply nothing (the reserved key, which a compacting
// build drops, among them); float64 NaN values apply nothing (missing values). The groups are
// those of the last successful build (after a failed one, as the key getters above say); a table
// never built, or built from no keys, has U = 0, and the call then writes nothing.
//
// Result codes as above: ORZA_ERROR_INVALID_HANDLE for a handle that names no table or a null
// `aggregates`; ORZA_ERROR_UNSUPPORTED for a table that is not a compacting one, or of the other
// key width; ORZA_ERROR_INVALID_ARGUMENT (after a line that names the function and the argument)
// for a value_type that is none of the three, an ORZAHashAggregates that gives no array, or a
// device array (keys and values for `count` elements, each accumulator for U) that is not
// usable. Nothing is written on a refusal. The pass works in records of its own (one per group,
// all the accumulators of a group side by side), written out to the arrays at its end; it runs
// on the default stream and returns once it is done (ORZA_ERROR_OUT_OF_MEMORY when the records
// cannot be had, with nothing written).
enum ORZAHashValueType : unsigned {
  ORZA_VALUES_INT64 = 0,    // long long
  ORZA_VALUES_UINT64 = 1,   // unsigned long long
  ORZA_VALUES_FLOAT64 = 2,  // double
};

struct ORZAHashAggregates {
  unsigned long long* counts;
  void* sums;
  void* minima;
  void* maxima;
  double* float_sums;
};

ORZA_HASH_API ORZAResult orzaHashAggregate(ORZATableHandle table, const unsigned int* keys,
                                           const void* values, ORZAHashValueType value_type,
                                           unsigned int count,
                                           const ORZAHashAggregates* aggregates);
ORZA_HASH_API ORZAResult orzaHash64Aggregate(ORZATableHandle table, const unsigned long long* keys,
                                             const void* values, ORZAHashValueType value_type,
                                             unsigned int count,
                                             const ORZAHashAggregates* aggregates);
