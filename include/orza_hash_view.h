// orza_hash32 device views: a built table as a calling program's own kernels probe it. A view
// is a small struct, passed to a kernel by value; its find runs the probe that the library's
// own lookup kernels run, so a kernel that probes a view answers exactly as orzaHashRetrieve.
//
//   ORZAHashBasicView view;
//   if (orzaHashGetView(table, &view) != ORZA_OK) ...;
//   ORZA_LAUNCH(my_kernel, grid, block, view, ...);   // see orza_kernel.h
//   __global__ void my_kernel(ORZAHashBasicView view, ...) { ... view.find(key) ... }
//
// Validity: a view reads the table's device arrays in place. It stays valid until the next
// orzaHashInsert on its table (whatever that call returns) or the table's destruction; work
// that uses it must be finished by then. orzaHashCheckView refuses a view that is no longer
// valid; a kernel cannot tell, so check on the host before launching with an old view.
#pragma once

#include <cstddef>

#include "hash_table/lookup_probe.cuh"
#include "orza_hash.h"
#include "orza_kernel.h"

namespace Kesto::CuckooHashing {

// Reads a slot with its value half cleared, so that a probe answers 0 for a key it found and
// 0xFFFFFFFF for one it did not, whatever value was stored.
struct KeyHalfRead {
  __host__ __device__ __forceinline__ unsigned long long operator()(
      const unsigned long long* slot) const {
    return *slot & 0xFFFFFFFF00000000ull;
  }
};

}  // namespace Kesto::CuckooHashing

// The cuckoo table of a view: slots, slot count, the constants of the tables' hash functions
// (TABLE_FUNCTION_COUNT) and the stash, as the library's lookup kernels read them; on the host
// backend also the slot count's inverse, so a view is 8 bytes larger there than on the cuda
// backend.
using ORZAHashProbeTable =
    Kesto::CuckooHashing::CuckooView<Kesto::CuckooHashing::TABLE_FUNCTION_COUNT,
                                     const unsigned long long>;

// A basic table: key -> value.
struct ORZAHashBasicView {
  static constexpr ORZAHashTableType kind = ORZA_TABLE_BASIC;
  // What find answers for an absent key: ORZA_HASH_KEY_NOT_FOUND, usable in device code.
  static constexpr unsigned NOT_FOUND = 0xFFFFFFFFu;

  ORZAHashProbeTable table;
  ORZATableHandle handle;    // the table the view was taken from
  unsigned long long build;  // and its build, which orzaHashCheckView compares

  // The value stored for `key`, or NOT_FOUND. A stored value of 0xFFFFFFFF reads as NOT_FOUND,
  // as it does through orzaHashRetrieve; contains tells them apart.
  __host__ __device__ __forceinline__ unsigned find(unsigned key) const {
    return Kesto::CuckooHashing::retrieve<ORZAHashProbeTable::function_count,
                                          Kesto::CuckooHashing::EmptySlot::kEndsProbe>(table, key);
  }
  __host__ __device__ __forceinline__ bool contains(unsigned key) const {
    return Kesto::CuckooHashing::retrieve<ORZAHashProbeTable::function_count,
                                          Kesto::CuckooHashing::EmptySlot::kEndsProbe>(
               table, key, Kesto::CuckooHashing::KeyHalfRead{}) == 0;
  }
};

// A compacting table: key -> its dense index 0 .. U-1 among the distinct keys of the build.
struct ORZAHashCompactingView {
  static constexpr ORZAHashTableType kind = ORZA_TABLE_COMPACTING;
  static constexpr unsigned NOT_FOUND = 0xFFFFFFFFu;

  ORZAHashProbeTable table;
  ORZATableHandle handle;
  unsigned long long build;

  // The key's dense index, or NOT_FOUND.
  __host__ __device__ __forceinline__ unsigned find(unsigned key) const {
    // Duplicate removal may have emptied a slot ahead of a key: the probe reads on.
    return Kesto::CuckooHashing::retrieve<ORZAHashProbeTable::function_count,
                                          Kesto::CuckooHashing::EmptySlot::kReadOn>(table, key);
  }
  __host__ __device__ __forceinline__ bool contains(unsigned key) const {
    return find(key) != NOT_FOUND;
  }
};

// A multivalue table: key -> the run of its values in `values`.
struct ORZAHashMultivalueView {
  static constexpr ORZAHashTableType kind = ORZA_TABLE_MULTIVALUE;

  ORZAHashProbeTable table;
  const uint2* runs;       // (first, count) per distinct key; null when the build stored nothing
  const unsigned* values;  // value_count values; a key's run is values[first .. first + count - 1]
  unsigned value_count;
  ORZATableHandle handle;
  unsigned long long build;

  // The key's (first, count) run in `values`, or (0, 0) when the key is absent.
  __host__ __device__ __forceinline__ uint2 find(unsigned key) const {
    if (runs == nullptr) return make_uint2(0, 0);
    const unsigned record =
        Kesto::CuckooHashing::retrieve<ORZAHashProbeTable::function_count,
                                       Kesto::CuckooHashing::EmptySlot::kEndsProbe>(table, key);
    // Every stored key has at least one value, so (0, 0) is never a stored run.
    return record == 0xFFFFFFFFu ? make_uint2(0, 0) : runs[record];
  }
  __host__ __device__ __forceinline__ bool contains(unsigned key) const {
    return runs != nullptr &&
           Kesto::CuckooHashing::retrieve<ORZAHashProbeTable::function_count,
                                          Kesto::CuckooHashing::EmptySlot::kEndsProbe>(
               table, key, Kesto::CuckooHashing::KeyHalfRead{}) == 0;
  }
};

// Fills *view_out (view_size bytes: sizeof the view of `kind`) with the view of a built table.
// Refusals, with nothing written:
//   ORZA_ERROR_INVALID_HANDLE    the table handle is not live, or view_out is null;
//   ORZA_ERROR_UNSUPPORTED       `kind` is not the table's kind (or not a kind at all);
//   ORZA_ERROR_INVALID_ARGUMENT  view_size is not the size of this library's view of `kind`: a
//                                program built against another version of this header;
//   ORZA_ERROR_FAILED            the table was never built, or its last orzaHashInsert failed.
ORZA_HASH_API ORZAResult orzaHashGetView(ORZATableHandle table, ORZAHashTableType kind,
                                         void* view_out, std::size_t view_size);

// ORZA_OK while `view` (view_size bytes, of `kind`) is valid: its table is live and has not been
// built again since the view was taken. ORZA_ERROR_INVALID_HANDLE for a view that is no longer
// valid (or a null view), and the refusals of orzaHashGetView for the kind and the size.
ORZA_HASH_API ORZAResult orzaHashCheckView(ORZAHashTableType kind, const void* view,
                                           std::size_t view_size);

// The same calls with the kind and size taken from the view's type.
template <class View>
inline ORZAResult orzaHashGetView(ORZATableHandle table, View* view_out) {
  return orzaHashGetView(table, View::kind, view_out, sizeof(View));
}
template <class View>
inline ORZAResult orzaHashCheckView(const View& view) {
  return orzaHashCheckView(View::kind, &view, sizeof(View));
}
