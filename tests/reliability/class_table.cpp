/*
 * Drives the hash table classes directly, behind the same Insert and Lookup calls as the tables
 * made through the C interface. The constructor picks the class for the kind and hands it the
 * library handle, but does not size it: callers must run Initialize through table() before the
 * first Insert. Each call copies its host vectors to the device, and Lookup returns host copies of
 * the answers.
 */
#include "class_table.h"

#include "support/device_buffer.h"

namespace orza_reliability {

using Kesto::CuckooHashing::HashTable;
using orza_test::DeviceBuffer;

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

// A kind whose class is absent from the build falls through to the basic table, so callers ask
// ClassAvailable first or they would test the wrong class.
std::unique_ptr<HashTable> MakeClassTable(ORZAHashTableType kind) {
#if ORZA_RELIABILITY_HAS_COMPACTING_CLASS
  if (kind == ORZA_TABLE_COMPACTING) {
    return std::make_unique<Kesto::CuckooHashing::CompactingHashTable>();
  }
#endif
#if ORZA_RELIABILITY_HAS_MULTIVALUE_CLASS
  if (kind == ORZA_TABLE_MULTIVALUE) {
    return std::make_unique<Kesto::CuckooHashing::MultivalueHashTable>();
  }
#endif
  (void)kind;
  return std::make_unique<HashTable>();
}

}  // namespace

ClassTable::ClassTable(ORZAHashTableType kind, ORZALibraryHandle library)
    : kind_(kind), table_(MakeClassTable(kind)) {
  table_->library_handle = library;
}

ORZAResult ClassTable::Insert(const Batch& batch) {
  DeviceBuffer<unsigned> keys(batch.keys), values(batch.values);
  // Build reports only true or false, so any failure becomes ORZA_ERROR_FAILED.
  return table_->Build(static_cast<unsigned>(batch.keys.size()), keys.get(), values.get())
             ? ORZA_OK
             : ORZA_ERROR_FAILED;
}

Answers ClassTable::Lookup(const std::vector<unsigned>& queries) {
  Answers answers;
  const auto count = static_cast<unsigned>(queries.size());
  DeviceBuffer<unsigned> device_queries(queries);
#if ORZA_RELIABILITY_HAS_MULTIVALUE_CLASS
  if (kind_ == ORZA_TABLE_MULTIVALUE) {
    // The cast holds because MakeClassTable, under the same macro, creates a MultivalueHashTable
    // for this kind.
    auto& multivalue = static_cast<Kesto::CuckooHashing::MultivalueHashTable&>(*table_);
    DeviceBuffer<uint2> runs(queries.size());
    multivalue.RetrieveMulti(count, device_queries.get(), runs.get());
    answers.runs = runs.Read();
    // The value array belongs to the table, so it is copied out here; the copy's size is in bytes,
    // 12 for three values.
    answers.values.resize(multivalue.value_count);
    if (multivalue.value_count != 0) {
      EXPECT_EQ(cudaMemcpy(answers.values.data(), multivalue.grouped_values,
                           multivalue.value_count * sizeof(unsigned), cudaMemcpyDeviceToHost),
                cudaSuccess);
    }
    return answers;
  }
#endif
  DeviceBuffer<unsigned> words(queries.size());
  table_->Retrieve(count, device_queries.get(), words.get());
  answers.words = words.Read();
  return answers;
}

}  // namespace orza_reliability
