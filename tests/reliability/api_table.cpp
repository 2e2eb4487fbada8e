/*
 * Drives a hash table through the public C interface from host vectors. Inserts and lookups copy
 * their vectors into device buffers for the length of one call, and lookups bring the answers back
 * to host memory. The constructor only records whether creation worked, so callers check created()
 * before inserting. HoldsExactly joins the steps: it builds queries from a batch, looks them up
 * and compares the answers with the batch.
 */
#include "api_table.h"

#include "support/device_buffer.h"

namespace orza_reliability {

using orza_test::DeviceBuffer;

// Case names drop the first 11 characters, "ORZA_TABLE_", so the names of the three kinds must
// keep that prefix.
std::string KindName(ORZAHashTableType kind) {
  switch (kind) {
    case ORZA_TABLE_BASIC:
      return "ORZA_TABLE_BASIC";
    case ORZA_TABLE_COMPACTING:
      return "ORZA_TABLE_COMPACTING";
    case ORZA_TABLE_MULTIVALUE:
      return "ORZA_TABLE_MULTIVALUE";
    default:
      return "kind " + std::to_string(static_cast<unsigned>(kind));
  }
}

// Probes by creating a table of one entry and destroying it again. An error other than
// ORZA_ERROR_UNSUPPORTED counts as offered, so the kind's tests run and report it instead of being
// skipped.
bool KindOffered(ORZALibraryHandle library, ORZAHashTableType kind) {
  const ORZAHashTableConfig config{kind, 1, 1.25f};
  ORZATableHandle table = 0;
  const ORZAResult result = orzaHashTable(library, &table, &config);
  if (result == ORZA_OK) orzaDestroyHashTable(library, table);
  return result != ORZA_ERROR_UNSUPPORTED;
}

// created_ is filled by a call on table_, so table_ has to stay declared before it in the class.
ApiTable::ApiTable(ORZALibraryHandle library, ORZAHashTableType kind, unsigned entry_count,
                   float space_usage)
    : kind_(kind),
      entry_count_(entry_count),
      created_(table_.Create(library, kind, entry_count, space_usage)) {}

// Runs after a failed creation too, so Destroy must answer ORZA_OK then as well.
ApiTable::~ApiTable() {
  EXPECT_EQ(table_.Destroy(), ORZA_OK);
}

ORZAResult ApiTable::Insert(const Batch& batch) {
  return InsertKeys(batch.keys, batch.values);
}

ORZAResult ApiTable::InsertKeys(const std::vector<unsigned>& keys,
                                const std::vector<unsigned>& values) {
  DeviceBuffer<unsigned> device_keys(keys), device_values(values);
  return orzaHashInsert(table_.get(), device_keys.get(), device_values.get(),
                        static_cast<unsigned>(keys.size()));
}

Answers ApiTable::Lookup(const std::vector<unsigned>& queries) {
  return LookupThroughInterface(table_.get(), kind_, queries);
}

Answers LookupThroughInterface(ORZATableHandle handle, ORZAHashTableType kind,
                               const std::vector<unsigned>& queries) {
  Answers answers;
  const auto count = static_cast<unsigned>(queries.size());
  DeviceBuffer<unsigned> device_queries(queries);
  // Basic and compacting tables answer one word per query; multivalue tables answer a uint2 per
  // query, which means something only together with the value array fetched below.
  if (kind != ORZA_TABLE_MULTIVALUE) {
    DeviceBuffer<unsigned> results(queries.size());
    EXPECT_EQ(orzaHashRetrieve(handle, device_queries.get(), results.get(), count), ORZA_OK);
    answers.words = results.Read();
    return answers;
  }
  DeviceBuffer<uint2> results(queries.size());
  EXPECT_EQ(orzaHashRetrieve(handle, device_queries.get(), results.get(), count), ORZA_OK);
  answers.runs = results.Read();
  const orza_support::TableArray values = orza_support::GroupedValues(handle);
  EXPECT_EQ(values.result, ORZA_OK) << values.refused_step;
  answers.values.resize(values.count);
  // A null array is accepted only when there are no values.
  if (values.count != 0) {
    EXPECT_NE(values.data, nullptr);
    DeviceBuffer<unsigned>::Borrow(values.data, values.count).CopyTo(answers.values.data());
  }
  return answers;
}

testing::AssertionResult ApiTable::HoldsExactly(const Batch& batch,
                                                const std::vector<unsigned>& absent,
                                                std::uint32_t seed) {
  const std::vector<unsigned> queries = QueriesFor(batch, absent, seed);
  return AnswersMatch(kind_, batch, queries, Lookup(queries));
}

}  // namespace orza_reliability
