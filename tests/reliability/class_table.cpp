/*
 * Drives the hash table classes directly, behind the same Insert and Lookup that the suites use
 * for tables made through the C interface. The constructor creates one object for the kind and key
 * width, and Initialize then sizes it before the first Insert. Each later call picks the object by
 * width and, for inserts and lookups, enters a template that uploads the keys at that width and
 * reads the answers back.
 */
#include "class_table.h"

#include "support/device_buffer.h"
#include "support/key_family.h"

namespace orza_reliability {

using Kesto::CuckooHashing::HashTableOf;
using orza_test::DeviceBuffer;

// The basic class is always there; the other two answers are the 0 or 1 that the header sets by
// looking for their include files.
bool ClassAvailable(ORZAHashTableType kind) {
  switch (kind) {
    case ORZA_TABLE_BASIC:
      return true;
    case ORZA_TABLE_COMPACTING:
      return ORZA_RELIABILITY_HAS_COMPACTING_CLASS;
    case ORZA_TABLE_MULTIVALUE:
      return ORZA_RELIABILITY_HAS_MULTIVALUE_CLASS;
    default:
      return false;
  }
}

namespace {

// The preprocessor blocks keep a class that is not in the tree from being named at all. Its kind
// would then fall through to the basic table, which is why ClassAvailable has to be asked first.
template <class Key>
std::unique_ptr<HashTableOf<Key>> MakeClassTable(ORZAHashTableType kind) {
#if ORZA_RELIABILITY_HAS_COMPACTING_CLASS
  if (kind == ORZA_TABLE_COMPACTING) {
    return std::make_unique<Kesto::CuckooHashing::CompactingTableOf<Key>>();
  }
#endif
#if ORZA_RELIABILITY_HAS_MULTIVALUE_CLASS
  if (kind == ORZA_TABLE_MULTIVALUE) {
    return std::make_unique<Kesto::CuckooHashing::MultivalueTableOf<Key>>();
  }
#endif
  (void)kind;
  return std::make_unique<HashTableOf<Key>>();
}

}  // namespace

ClassTable::ClassTable(ORZAHashTableType kind, ORZALibraryHandle library, unsigned key_bits)
    : kind_(kind), key_bits_(key_bits) {
  if (key_bits == 64) {
    wide_ = MakeClassTable<unsigned long long>(kind);
    wide_->library_handle = library;
  } else {
    narrow_ = MakeClassTable<unsigned>(kind);
    narrow_->library_handle = library;
  }
}

bool ClassTable::Initialize(unsigned entry_count, float space_usage, unsigned functions) {
  return key_bits_ == 64 ? wide_->Initialize(entry_count, space_usage, functions)
                         : narrow_->Initialize(entry_count, space_usage, functions);
}

// Only the pointer for key_bits_ is set and the other stays null, so each accessor must branch on
// the width.
unsigned ClassTable::slot_count() const {
  return key_bits_ == 64 ? wide_->slot_count : narrow_->slot_count;
}

unsigned ClassTable::build_attempts() const {
  return key_bits_ == 64 ? wide_->build_attempts : narrow_->build_attempts;
}

ORZAResult ClassTable::Insert(const Batch& batch) {
  return key_bits_ == 64 ? InsertAs(*wide_, batch) : InsertAs(*narrow_, batch);
}

Answers ClassTable::Lookup(const std::vector<unsigned>& queries) {
  return key_bits_ == 64 ? LookupAs(*wide_, queries) : LookupAs(*narrow_, queries);
}

// Build reports just success or failure, so any failed build becomes ORZA_ERROR_FAILED.
template <class Key>
ORZAResult ClassTable::InsertAs(HashTableOf<Key>& table, const Batch& batch) {
  DeviceBuffer<Key> keys(orza_test::KeysOfWidth<Key>(batch.keys));
  DeviceBuffer<unsigned> values(batch.values);
  return table.Build(static_cast<unsigned>(batch.keys.size()), keys.get(), values.get())
             ? ORZA_OK
             : ORZA_ERROR_FAILED;
}

template <class Key>
Answers ClassTable::LookupAs(HashTableOf<Key>& table, const std::vector<unsigned>& queries) {
  Answers answers;
  const auto count = static_cast<unsigned>(queries.size());
  DeviceBuffer<Key> device_queries(orza_test::KeysOfWidth<Key>(queries));
#if ORZA_RELIABILITY_HAS_MULTIVALUE_CLASS
  if (kind_ == ORZA_TABLE_MULTIVALUE) {
    // The cast holds because MakeClassTable, under the same macro, creates this class for this
    // kind.
    auto& multivalue = static_cast<Kesto::CuckooHashing::MultivalueTableOf<Key>&>(table);
    DeviceBuffer<uint2> runs(queries.size());
    multivalue.RetrieveMulti(count, device_queries.get(), runs.get());
    answers.runs = runs.Read();
    answers.values.resize(multivalue.value_count);
    // With no values there is nothing to copy, and the resized vector is simply empty.
    if (multivalue.value_count != 0) {
      EXPECT_EQ(cudaMemcpy(answers.values.data(), multivalue.grouped_values,
                           multivalue.value_count * sizeof(unsigned), cudaMemcpyDeviceToHost),
                cudaSuccess);
    }
    return answers;
  }
#endif
  // The other kinds answer with one word per query, in query order.
  DeviceBuffer<unsigned> words(queries.size());
  table.Retrieve(count, device_queries.get(), words.get());
  answers.words = words.Read();
  return answers;
}

}  // namespace orza_reliability
