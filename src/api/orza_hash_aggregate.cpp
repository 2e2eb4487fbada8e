// Reduce by key over a compacting table: the checks of orzaHashAggregate and orzaHash64Aggregate,
// then the kind's aggregate pass.
#include "api/guarded_call.h"
#include "api/table_access.h"
#include "api/table_kinds.h"
#include "common/messages.h"
#include "orza_hash.h"

namespace {

using Kesto::CuckooHashing::CheckArray;

constexpr std::size_t kWordBytes = 8;  // values and every accumulator

// Refusals run from the table itself to the arguments and then to the arrays, and the accumulators
// come last because their required length is known only once the table has been asked for its
// distinct keys. Every refusal returns before kind.aggregate is called, so a refused call leaves
// the accumulators as they were.
ORZAResult Aggregate(const char* function, ORZATableHandle handle, unsigned key_bits,
                     const void* keys, const void* values, ORZAHashValueType value_type,
                     unsigned count, const ORZAHashAggregates* aggregates) {
  // Held until the function returns, so the group count read further down still describes the
  // table when the aggregate pass runs.
  const Kesto::CuckooHashing::LockedTable locked(handle);
  if (locked.refusal() != ORZA_OK) return locked.refusal();
  // The keys arrive as an untyped pointer and are later cast to the table's own key type, so a
  // wrong width would make the pass read them with the wrong stride.
  if (locked.key_bits() != key_bits) return ORZA_ERROR_UNSUPPORTED;
  const Kesto::CuckooHashing::TableKind& kind = locked.description();
  // Only the compacting kinds carry an aggregate function; basic and multivalue tables are refused
  // here.
  if (kind.aggregate == nullptr) return ORZA_ERROR_UNSUPPORTED;
  if (aggregates == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  if (value_type != ORZA_VALUES_INT64 && value_type != ORZA_VALUES_UINT64 &&
      value_type != ORZA_VALUES_FLOAT64) {
    Kesto::CuckooHashing::PrintWarning(
        "%s: value_type is %u, not ORZA_VALUES_INT64, ORZA_VALUES_UINT64 or "
        "ORZA_VALUES_FLOAT64; nothing was done.",
        function, static_cast<unsigned>(value_type));
    return ORZA_ERROR_INVALID_ARGUMENT;
  }
  const ORZAHashAggregates& out = *aggregates;
  if (out.counts == nullptr && out.sums == nullptr && out.minima == nullptr &&
      out.maxima == nullptr && out.float_sums == nullptr) {
    Kesto::CuckooHashing::PrintWarning(
        "%s: aggregates gives no array (counts, sums, minima, maxima and float_sums are all "
        "null); nothing was done.",
        function);
    return ORZA_ERROR_INVALID_ARGUMENT;
  }
  // The element size follows from the width: 32 bits give 4 bytes and 64 bits give 8, so 1000 rows
  // need 4000 or 8000 bytes of keys, and 8000 bytes of values either way. With a count of 0 both
  // arrays may be null.
  if (const ORZAResult bad = CheckArray(function, "keys", keys, key_bits / 8, count)) return bad;
  if (const ORZAResult bad = CheckArray(function, "values", values, kWordBytes, count)) {
    return bad;
  }
  void* distinct = nullptr;
  unsigned groups = 0;
  // The returned flag can be ignored: a kind that got past the null check above is compacting, and
  // its distinct_keys function always returns true and sets both outputs.
  kind.distinct_keys(locked.table(), &distinct, &groups);
  const struct {
    const char* name;
    const void* array;
  } accumulators[] = {{"aggregates->counts", out.counts},
                      {"aggregates->sums", out.sums},
                      {"aggregates->minima", out.minima},
                      {"aggregates->maxima", out.maxima},
                      {"aggregates->float_sums", out.float_sums}};
  // Accumulators hold one word per distinct key, not per row: 1000 rows over a table of 10
  // distinct keys need 80 bytes in each array given. A null entry means that result was not asked
  // for, so it is skipped rather than refused.
  for (const auto& accumulator : accumulators) {
    if (accumulator.array == nullptr) continue;
    if (const ORZAResult bad =
            CheckArray(function, accumulator.name, accumulator.array, kWordBytes, groups)) {
      return bad;
    }
  }
  kind.aggregate(locked.table(), count, keys, values, value_type, out);
  return ORZA_OK;
}

}  // namespace

ORZAResult orzaHashAggregate(ORZATableHandle handle, const unsigned int* keys, const void* values,
                             ORZAHashValueType value_type, unsigned int count,
                             const ORZAHashAggregates* aggregates) {
  return Kesto::CuckooHashing::GuardedCall("orzaHashAggregate", true, [&] {
    return Aggregate("orzaHashAggregate", handle, 32, keys, values, value_type, count, aggregates);
  });
}

ORZAResult orzaHash64Aggregate(ORZATableHandle handle, const unsigned long long* keys,
                               const void* values, ORZAHashValueType value_type, unsigned int count,
                               const ORZAHashAggregates* aggregates) {
  return Kesto::CuckooHashing::GuardedCall("orzaHash64Aggregate", true, [&] {
    return Aggregate("orzaHash64Aggregate", handle, 64, keys, values, value_type, count,
                     aggregates);
  });
}
