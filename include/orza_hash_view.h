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

// Reads a slot with its value cleared, so that a probe answers 0 for a key it found and
// 0xFFFFFFFF for one it did not, whatever value was stored.
struct KeyHalfRead {
  __host__ __device__ __forceinline__ unsigned long long operator()(
      const unsigned long long* slot) const {
    return SlotFormat<unsigned>::key_only(*slot);
  }
  __host__ __device__ __forceinline__ WideSlot operator()(const WideSlot* slot) const {
    return SlotFormat<unsigned long long>::key_only(*slot);
  }
};

}  // namespace Kesto::CuckooHashing

// The cuckoo table of a view of a table of `Key`s (unsigned, or unsigned long long): slots, slot
// count, the constants of the tables' hash functions (TABLE_FUNCTION_COUNT) and the stash, as
// the library's lookup kernels read them; on the host backend also the slot count's inverse, so
// a view is 8 bytes larger there than on the cuda backend.
template <class Key>
using ORZAHashProbeTableOf =
    Kesto::CuckooHashing::ProbeView<Kesto::CuckooHashing::TABLE_FUNCTION_COUNT, Key>;
using ORZAHashProbeTable = ORZAHashProbeTableOf<unsigned>;

// The views of the two key widths are the same templates: ORZAHashBasicView (32-bit keys) is
// ORZAHashBasicViewOf<unsigned>, ORZAHash64BasicView is ORZAHashBasicViewOf<unsigned long long>,
// and so on. A view of a table of 64-bit keys answers its reserved key
// (ORZA_HASH64_RESERVED_KEY) as absent, as a 32-bit view answers 0xFFFFFFFF.

// A basic table: key -> value.
template <class Key>
struct ORZAHashBasicViewOf {
  static constexpr ORZAHashTableType kind = ORZA_TABLE_BASIC;
  static constexpr unsigned key_bits = sizeof(Key) * 8;
  // What find answers for an absent key: ORZA_HASH_KEY_NOT_FOUND, usable in device code.
  static constexpr unsigned NOT_FOUND = 0xFFFFFFFFu;

  ORZAHashProbeTableOf<Key> table;
  ORZATableHandle handle;    // the table the view was taken from
  unsigned long long build;  // and its build, which orzaHashCheckView compares

  // The value stored for `key`, or NOT_FOUND. A stored value of 0xFFFFFFFF reads as NOT_FOUND,
  // as it does through orzaHashRetrieve; contains tells them apart.
  __host__ __device__ __forceinline__ unsigned find(Key key) const {
    return Kesto::CuckooHashing::retrieve<ORZAHashProbeTableOf<Key>::function_count,
                                          Kesto::CuckooHashing::EmptySlot::kEndsProbe>(table, key);
  }
  __host__ __device__ __forceinline__ bool contains(Key key) const {
    return Kesto::CuckooHashing::retrieve<ORZAHashProbeTableOf<Key>::function_count,
                                          Kesto::CuckooHashing::EmptySlot::kEndsProbe>(
               table, key, Kesto::CuckooHashing::KeyHalfRead{}) == 0;
  }
};

// A compacting table: key -> its dense index 0 .. U-1 among the distinct keys of the build.
template <class Key>
struct ORZAHashCompactingViewOf {
  static constexpr ORZAHashTableType kind = ORZA_TABLE_COMPACTING;
  static constexpr unsigned key_bits = sizeof(Key) * 8;
  static constexpr unsigned NOT_FOUND = 0xFFFFFFFFu;

  ORZAHashProbeTableOf<Key> table;
  ORZATableHandle handle;
  unsigned long long build;

  // The key's dense index, or NOT_FOUND.
  __host__ __device__ __forceinline__ unsigned find(Key key) const {
    // Duplicate removal may have emptied a slot ahead of a key: the probe reads on.
    return Kesto::CuckooHashing::retrieve<ORZAHashProbeTableOf<Key>::function_count,
                                          Kesto::CuckooHashing::EmptySlot::kReadOn>(table, key);
  }
  __host__ __device__ __forceinline__ bool contains(Key key) const {
    return find(key) != NOT_FOUND;
  }
};

// A multivalue table: key -> the run of its values in `values`.
template <class Key>
struct ORZAHashMultivalueViewOf {
  static constexpr ORZAHashTableType kind = ORZA_TABLE_MULTIVALUE;
  static constexpr unsigned key_bits = sizeof(Key) * 8;

  ORZAHashProbeTableOf<Key> table;
  const uint2* runs;       // (first, count) per distinct key; null when the build stored nothing
  const unsigned* values;  // value_count values; a key's run is values[first .. first + count - 1]
  unsigned value_count;
  ORZATableHandle handle;
  unsigned long long build;

  // The key's (first, count) run in `values`, or (0, 0) when the key is absent.
  __host__ __device__ __forceinline__ uint2 find(Key key) const {
    if (runs == nullptr) return make_uint2(0, 0);
    const unsigned record =
        Kesto::CuckooHashing::retrieve<ORZAHashProbeTableOf<Key>::function_count,
                                       Kesto::CuckooHashing::EmptySlot::kEndsProbe>(table, key);
    // Every stored key has at least one value, so (0, 0) is never a stored run.
    return record == 0xFFFFFFFFu ? make_uint2(0, 0) : runs[record];
  }
  __host__ __device__ __forceinline__ bool contains(Key key) const {
    return runs != nullptr &&
           Kesto::CuckooHashing::retrieve<ORZAHashProbeTableOf<Key>::function_count,
                                          Kesto::CuckooHashing::EmptySlot::kEndsProbe>(
               table, key, Kesto::CuckooHashing::KeyHalfRead{}) == 0;
  }
};

using ORZAHashBasicView = ORZAHashBasicViewOf<unsigned>;
using ORZAHashCompactingView = ORZAHashCompactingViewOf<unsigned>;
using ORZAHashMultivalueView = ORZAHashMultivalueViewOf<unsigned>;
using ORZAHash64BasicView = ORZAHashBasicViewOf<unsigned long long>;
using ORZAHash64CompactingView = ORZAHashCompactingViewOf<unsigned long long>;
using ORZAHash64MultivalueView = ORZAHashMultivalueViewOf<unsigned long long>;

// Fills *view_out (view_size bytes: sizeof the view of `kind`) with the view of a built table of
// 32-bit keys; orzaHash64GetView does the same for tables of 64-bit keys (a table of the other
// width is refused with ORZA_ERROR_UNSUPPORTED, as a kind that is not the table's).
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

ORZA_HASH_API ORZAResult orzaHash64GetView(ORZATableHandle table, ORZAHashTableType kind,
                                           void* view_out, std::size_t view_size);
ORZA_HASH_API ORZAResult orzaHash64CheckView(ORZAHashTableType kind, const void* view,
                                             std::size_t view_size);

// The same calls with the kind, the key width and the size taken from the view's type.
template <class View>
inline ORZAResult orzaHashGetView(ORZATableHandle table, View* view_out) {
  if constexpr (View::key_bits == 64) {
    return orzaHash64GetView(table, View::kind, view_out, sizeof(View));
  } else {
    return orzaHashGetView(table, View::kind, view_out, sizeof(View));
  }
}
template <class View>
inline ORZAResult orzaHashCheckView(const View& view) {
  if constexpr (View::key_bits == 64) {
    return orzaHash64CheckView(View::kind, &view, sizeof(View));
  } else {
    return orzaHashCheckView(View::kind, &view, sizeof(View));
  }
}
