/*
 * Adapts the typed hash table classes to one set of untyped function pointers, so that callers can
 * work on a table without knowing its class or key type. Small templates cast the table, keys and
 * results back to their real types and forward to the table's methods or read its fields. Constant
 * descriptions bundle these functions for each kind and key width, and FindKind picks one by that
 * pair. A caller makes a table through a description and must use the same one for it afterwards,
 * since the casts are unchecked.
 */
#include "api/table_kinds.h"

#include <cstring>
#include <new>

#include "hash_compacting/compacting_hash_table.h"
#include "hash_multivalue/multivalue_hash_table.h"

namespace Kesto::CuckooHashing {

namespace {

// A table record's kind made its table, so the casts below always hold.

template <class Table>
std::unique_ptr<TableObject> Make() {
  // With nothrow, a failed allocation of the object yields a null pointer instead of an exception,
  // so the caller must test the result before using it.
  return std::unique_ptr<TableObject>(new (std::nothrow) Table);
}

// One instantiation per key width serves all three kinds, because compacting and multivalue tables
// are reached here through their HashTableOf base.
template <class Key>
bool Build(TableObject& table, unsigned count, const void* keys, const unsigned* values) {
  return static_cast<HashTableOf<Key>&>(table).Build(count, static_cast<const Key*>(keys), values);
}

// For the kinds that answer one unsigned per key; result_bytes in their descriptions must agree
// with this cast.
template <class Key>
void RetrieveWords(TableObject& table, unsigned count, const void* keys, void* results,
                   cudaStream_t stream) {
  static_cast<HashTableOf<Key>&>(table).Retrieve(count, static_cast<const Key*>(keys),
                                                 static_cast<unsigned*>(results), stream);
}

// Multivalue tables need their own adapter because each answer is a uint2, twice the size of the
// word the other kinds write, and comes from RetrieveMulti instead of Retrieve.
template <class Key>
void RetrieveRuns(TableObject& table, unsigned count, const void* keys, void* results,
                  cudaStream_t stream) {
  static_cast<MultivalueTableOf<Key>&>(table).RetrieveMulti(count, static_cast<const Key*>(keys),
                                                            static_cast<uint2*>(results), stream);
}

// Leaves both outputs untouched, so a caller must look at the returned flag or set them
// beforehand.
bool NoArray(TableObject&, void**, unsigned*) {
  return false;
}

// The distinct keys of a compacting or multivalue table.
template <class Table>
bool DistinctKeysOf(TableObject& table, void** keys, unsigned* key_count) {
  // No keys are copied: the caller gets the address the table itself holds, which is good only
  // while the table keeps that array.
  const auto& typed = static_cast<const Table&>(table);
  *keys = typed.distinct_keys;
  *key_count = typed.distinct_key_count;
  return true;
}

template <class Key>
bool GroupedValuesOf(TableObject& table, void** values, unsigned* value_count) {
  const auto& multivalue = static_cast<const MultivalueTableOf<Key>&>(table);
  *values = multivalue.grouped_values;
  *value_count = multivalue.value_count;
  return true;
}

// Only sums, minima and maxima take the type of the values; counts and float_sums keep the type
// they have in `out`. The casts keep null pointers null, so an accumulator that was not asked for
// reaches the table as null.
template <class Key, class Value>
void AggregateAs(CompactingTableOf<Key>& table, unsigned count, const void* keys,
                 const void* values, const ORZAHashAggregates& out) {
  const AggregateArraysOf<Value> arrays{out.counts, static_cast<Value*>(out.sums),
                                        static_cast<Value*>(out.minima),
                                        static_cast<Value*>(out.maxima), out.float_sums};
  table.Aggregate(count, static_cast<const Key*>(keys), static_cast<const Value*>(values), arrays);
}

// The interface has checked value_type: one of the three.
template <class Key>
void Aggregate(TableObject& table, unsigned count, const void* keys, const void* values,
               ORZAHashValueType value_type, const ORZAHashAggregates& out) {
  auto& compacting = static_cast<CompactingTableOf<Key>&>(table);
  // Value picks the type in which the 8-byte words are read and accumulated. The default branch
  // stands for ORZA_VALUES_FLOAT64, so an unchecked value_type would be treated as double, and a
  // new type needs its own case.
  switch (value_type) {
    case ORZA_VALUES_INT64:
      return AggregateAs<Key, long long>(compacting, count, keys, values, out);
    case ORZA_VALUES_UINT64:
      return AggregateAs<Key, unsigned long long>(compacting, count, keys, values, out);
    default:
      return AggregateAs<Key, double>(compacting, count, keys, values, out);
  }
}

// The table as lookups probe it; false for a table without slots or of another function count
// than the views' (TABLE_FUNCTION_COUNT).
template <class Key>
bool ProbeTableOf(const HashTableOf<Key>& table, ORZAHashProbeTableOf<Key>& probe_table) {
  if (table.slot_count == 0 || table.slots == nullptr) return false;
  // WithView passes a view whose type carries the function count, so the choice is made at compile
  // time for each view type. The assignment is compiled only where the counts agree; for other
  // counts probe_table keeps its old contents.
  return table.WithView([&](auto view) {
    if constexpr (decltype(view)::function_count == ORZAHashProbeTableOf<Key>::function_count) {
      probe_table = view;
      return true;
    } else {
      return false;
    }
  });
}

// Copying bytes puts no alignment demand on view_out, but it must have room for sizeof(View), the
// number given as view_size in the kind's description.
template <class View>
void Write(const View& view, void* view_out) {
  std::memcpy(view_out, &view, sizeof view);
}

// The views of basic and compacting tables: the probe table and the origin.
template <class View, class Key>
bool WriteProbeView(const TableObject& table, ORZATableHandle handle, unsigned long long build,
                    void* view_out) {
  ORZAHashProbeTableOf<Key> probe_table{};
  // The view is assembled only after the probe table has been obtained, so view_out is untouched
  // on failure.
  if (!ProbeTableOf(static_cast<const HashTableOf<Key>&>(table), probe_table)) return false;
  Write(View{probe_table, handle, build}, view_out);
  return true;
}

template <class Key>
bool WriteMultivalueView(const TableObject& table, ORZATableHandle handle, unsigned long long build,
                         void* view_out) {
  const auto& multivalue = static_cast<const MultivalueTableOf<Key>&>(table);
  ORZAHashProbeTableOf<Key> probe_table{};
  if (!ProbeTableOf<Key>(multivalue, probe_table)) return false;
  // Beyond the probe table this view carries the runs and the grouped values, since a multivalue
  // lookup ends in a run of values and not in a single word. The arrays are passed as pointers, so
  // the view refers to the table's memory.
  Write(ORZAHashMultivalueViewOf<Key>{probe_table, multivalue.value_runs, multivalue.grouped_values,
                                      multivalue.value_count, handle, build},
        view_out);
  return true;
}

// The bytes go into a local View first, so the caller's storage need not be aligned. A full
// sizeof(View) bytes are read, so the size must be checked before this call.
template <class View>
void ReadOrigin(const void* view, ORZATableHandle& handle, unsigned long long& build) {
  View copy;
  std::memcpy(&copy, view, sizeof copy);
  handle = copy.handle;
  build = copy.build;
}

// The three kinds for keys of one width.
template <class Key>
constexpr TableKind kBasic{.type = ORZA_TABLE_BASIC,
                           .key_bits = sizeof(Key) * 8,
                           .result_bytes = sizeof(unsigned),
                           .reads_values = true,
                           .view_size = sizeof(ORZAHashBasicViewOf<Key>),
                           .make = Make<HashTableOf<Key>>,
                           .build = Build<Key>,
                           .retrieve = RetrieveWords<Key>,
                           .distinct_keys = NoArray,
                           .grouped_values = NoArray,
                           .aggregate = nullptr,
                           .write_view = WriteProbeView<ORZAHashBasicViewOf<Key>, Key>,
                           .read_origin = ReadOrigin<ORZAHashBasicViewOf<Key>>};
// The one template with an aggregate function, and the one whose build does not read values;
// lookups answer a dense index in the same 4 bytes as a basic table's value.
template <class Key>
constexpr TableKind kCompacting{.type = ORZA_TABLE_COMPACTING,
                                .key_bits = sizeof(Key) * 8,
                                .result_bytes = sizeof(unsigned),
                                .reads_values = false,
                                .view_size = sizeof(ORZAHashCompactingViewOf<Key>),
                                .make = Make<CompactingTableOf<Key>>,
                                .build = Build<Key>,
                                .retrieve = RetrieveWords<Key>,
                                .distinct_keys = DistinctKeysOf<CompactingTableOf<Key>>,
                                .grouped_values = NoArray,
                                .aggregate = Aggregate<Key>,
                                .write_view = WriteProbeView<ORZAHashCompactingViewOf<Key>, Key>,
                                .read_origin = ReadOrigin<ORZAHashCompactingViewOf<Key>>};
// Each entry that differs from the basic kind goes with the others: RetrieveRuns writes uint2
// results, so result_bytes must be sizeof(uint2), and write_view and read_origin must use the same
// view type as view_size.
template <class Key>
constexpr TableKind kMultivalue{.type = ORZA_TABLE_MULTIVALUE,
                                .key_bits = sizeof(Key) * 8,
                                .result_bytes = sizeof(uint2),
                                .reads_values = true,
                                .view_size = sizeof(ORZAHashMultivalueViewOf<Key>),
                                .make = Make<MultivalueTableOf<Key>>,
                                .build = Build<Key>,
                                .retrieve = RetrieveRuns<Key>,
                                .distinct_keys = DistinctKeysOf<MultivalueTableOf<Key>>,
                                .grouped_values = GroupedValuesOf<Key>,
                                .aggregate = nullptr,
                                .write_view = WriteMultivalueView<Key>,
                                .read_origin = ReadOrigin<ORZAHashMultivalueViewOf<Key>>};

// A description can be found only if it is listed here. Each pair of type and key width should
// appear once, because the search stops at the first match.
constexpr const TableKind* kKinds[] = {
    &kBasic<unsigned>,           &kCompacting<unsigned>,           &kMultivalue<unsigned>,
    &kBasic<unsigned long long>, &kCompacting<unsigned long long>, &kMultivalue<unsigned long long>,
};

}  // namespace

// Both fields must match, so an offered type with a width of 16 still gives null. The result
// points to a constant with static lifetime, so callers may keep it and never free it.
const TableKind* FindKind(ORZAHashTableType type, unsigned key_bits) {
  for (const TableKind* kind : kKinds) {
    if (kind->type == type && kind->key_bits == key_bits) return kind;
  }
  return nullptr;
}

}  // namespace Kesto::CuckooHashing
