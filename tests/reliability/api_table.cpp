#include "api_table.h"

#include "support/device_buffer.h"

namespace orza_reliability {

using orza_test::DeviceBuffer;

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

bool KindOffered(ORZALibraryHandle library, ORZAHashTableType kind) {
  const ORZAHashTableConfig config{kind, 1, 1.25f};
  ORZATableHandle table = 0;
  const ORZAResult result = orzaHashTable(library, &table, &config);
  if (result == ORZA_OK) orzaDestroyHashTable(library, table);
  return result != ORZA_ERROR_UNSUPPORTED;
}

ApiTable::ApiTable(ORZALibraryHandle library, ORZAHashTableType kind, unsigned entry_count,
                   float space_usage)
    : library_(library), kind_(kind), entry_count_(entry_count) {
  const ORZAHashTableConfig config{kind, entry_count, space_usage};
  created_ = orzaHashTable(library, &handle_, &config);
}

ApiTable::~ApiTable() {
  if (created_ == ORZA_OK) {
    EXPECT_EQ(orzaDestroyHashTable(library_, handle_), ORZA_OK);
  }
}

ORZAResult ApiTable::Insert(const Batch& batch) {
  return InsertKeys(batch.keys, batch.values);
}

ORZAResult ApiTable::InsertKeys(const std::vector<unsigned>& keys,
                                const std::vector<unsigned>& values) {
  DeviceBuffer<unsigned> device_keys(keys), device_values(values);
  return orzaHashInsert(handle_, device_keys.get(), device_values.get(),
                        static_cast<unsigned>(keys.size()));
}

Answers ApiTable::Lookup(const std::vector<unsigned>& queries) {
  return LookupThroughInterface(handle_, kind_, queries);
}

Answers LookupThroughInterface(ORZATableHandle handle, ORZAHashTableType kind,
                               const std::vector<unsigned>& queries) {
  Answers answers;
  const auto count = static_cast<unsigned>(queries.size());
  DeviceBuffer<unsigned> device_queries(queries);
  if (kind != ORZA_TABLE_MULTIVALUE) {
    DeviceBuffer<unsigned> results(queries.size());
    EXPECT_EQ(orzaHashRetrieve(handle, device_queries.get(), results.get(), count), ORZA_OK);
    answers.words = results.read();
    return answers;
  }
  DeviceBuffer<uint2> results(queries.size());
  EXPECT_EQ(orzaHashRetrieve(handle, device_queries.get(), results.get(), count), ORZA_OK);
  answers.runs = results.read();
  unsigned value_count = 0;
  unsigned* values = nullptr;
  EXPECT_EQ(orzaMultivalueHashGetValuesSize(handle, &value_count), ORZA_OK);
  EXPECT_EQ(orzaMultivalueHashGetAllValues(handle, &values), ORZA_OK);
  answers.values.resize(value_count);
  if (value_count != 0) {
    EXPECT_NE(values, nullptr);
    EXPECT_EQ(cudaMemcpy(answers.values.data(), values, value_count * sizeof(unsigned),
                         cudaMemcpyDeviceToHost),
              cudaSuccess);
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
