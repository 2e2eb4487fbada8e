/*
 * Runs hash tables through the public C functions and brings their answers back as host vectors
 * that the suites can compare with a reference. ApiTable creates the table and passes inserts and
 * lookups on; DeviceKeys uploads the keys at the table's width, and the OfWidth functions choose
 * the 32-bit or 64-bit entry point. Lookups end in LookupDeviceKeys, whose answers take a
 * different shape for multivalue tables. One key width must hold from creation through each later
 * call, because key pointers travel as void and are cast by it.
 */
#include "api_table.h"

#include <ostream>

#include "support/device_buffer.h"
#include "support/key_family.h"

namespace orza_reliability {

using orza_test::DeviceBuffer;

// Callers cut the first 11 characters, the length of "ORZA_TABLE_", so the names must keep that
// prefix.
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

// Tries to create a table for a single entry and destroys it again if that works. Any other error
// still counts as offered, so a broken kind fails its tests instead of being skipped.
bool KindOffered(ORZALibraryHandle library, ORZAHashTableType kind) {
  const ORZAHashTableConfig config{kind, 1, 1.25f};
  ORZATableHandle table = 0;
  const ORZAResult result = orzaHashTable(library, &table, &config);
  if (result == ORZA_OK) orzaDestroyHashTable(library, table);
  return result != ORZA_ERROR_UNSUPPORTED;
}

std::string KeyWidthSuffix(unsigned key_bits) {
  return key_bits == 64 ? "_Keys64" : "";
}

// Turns ORZA_TABLE_BASIC with 64 bits into BASIC_Keys64. The kind must be one of the three named
// ones: a fallback such as "kind 7" is shorter than 11 characters, and substr would throw.
std::string KindOfWidthName(const KindOfWidth& c) {
  return KindName(c.kind).substr(11) + KeyWidthSuffix(c.key_bits);
}

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const KindOfWidth& c, std::ostream* out) {
  *out << KindOfWidthName(c);
}

// Fills just the buffer of the chosen width; get() tests the same key_bits_, so the empty one is
// not handed out.
DeviceKeys::DeviceKeys(const std::vector<unsigned>& keys, unsigned key_bits) : key_bits_(key_bits) {
  if (key_bits == 64) {
    wide_ = DeviceBuffer<unsigned long long>(orza_test::KeysOfWidth<unsigned long long>(keys));
  } else {
    narrow_ = DeviceBuffer<unsigned>(keys);
  }
}

const void* DeviceKeys::get() const {
  return key_bits_ == 64 ? static_cast<const void*>(wide_.get())
                         : static_cast<const void*>(narrow_.get());
}

ORZAResult InsertOfWidth(ORZATableHandle handle, unsigned key_bits, const void* keys,
                         const unsigned* values, unsigned count) {
  if (key_bits == 64) {
    return orzaHash64Insert(handle, static_cast<const unsigned long long*>(keys), values, count);
  }
  return orzaHashInsert(handle, static_cast<const unsigned*>(keys), values, count);
}

// The caller sizes results by kind: one unsigned per query, or one uint2 per query for a
// multivalue table.
ORZAResult RetrieveOfWidth(ORZATableHandle handle, unsigned key_bits, const void* keys,
                           void* results, unsigned count) {
  if (key_bits == 64) {
    return orzaHash64Retrieve(handle, static_cast<const unsigned long long*>(keys), results, count);
  }
  return orzaHashRetrieve(handle, static_cast<const unsigned*>(keys), results, count);
}

ApiTable::ApiTable(ORZALibraryHandle library, ORZAHashTableType kind, unsigned entry_count,
                   float space_usage, unsigned key_bits)
    : kind_(kind), entry_count_(entry_count), key_bits_(key_bits), library_(library) {
  const ORZAHashTableConfig config{kind, entry_count, space_usage};
  created_ = key_bits == 64 ? orzaHash64Table(library, &table_, &config)
                            : orzaHashTable(library, &table_, &config);
  // A zero handle tells the destructor that there is nothing to destroy; the reason for the
  // failure stays available through created().
  if (created_ != ORZA_OK) table_ = 0;
}

ApiTable::~ApiTable() {
  if (table_ != 0) {
    EXPECT_EQ(orzaDestroyHashTable(library_, table_), ORZA_OK);
  }
}

ORZAResult ApiTable::Insert(const Batch& batch) {
  return InsertKeys(batch.keys, batch.values);
}

// The count comes from keys alone, so values must be at least as long.
ORZAResult ApiTable::InsertKeys(const std::vector<unsigned>& keys,
                                const std::vector<unsigned>& values) {
  const DeviceKeys device_keys(keys, key_bits_);
  DeviceBuffer<unsigned> device_values(values);
  return InsertOfWidth(table_, key_bits_, device_keys.get(), device_values.get(),
                       static_cast<unsigned>(keys.size()));
}

Answers ApiTable::Lookup(const std::vector<unsigned>& queries) {
  return LookupThroughInterface(table_, kind_, queries, key_bits_);
}

Answers LookupThroughInterface(ORZATableHandle handle, ORZAHashTableType kind,
                               const std::vector<unsigned>& queries, unsigned key_bits) {
  const DeviceKeys device_queries(queries, key_bits);
  return LookupDeviceKeys(handle, kind, device_queries.get(), static_cast<unsigned>(queries.size()),
                          key_bits);
}

Answers LookupDeviceKeys(ORZATableHandle handle, ORZAHashTableType kind, const void* queries,
                         unsigned count, unsigned key_bits) {
  Answers answers;
  if (kind != ORZA_TABLE_MULTIVALUE) {
    DeviceBuffer<unsigned> results(count);
    EXPECT_EQ(RetrieveOfWidth(handle, key_bits, queries, results.get(), count), ORZA_OK);
    answers.words = results.Read();
    return answers;
  }
  DeviceBuffer<uint2> results(count);
  EXPECT_EQ(RetrieveOfWidth(handle, key_bits, queries, results.get(), count), ORZA_OK);
  answers.runs = results.Read();
  // The runs refer to the table's value array, so that array is fetched as well.
  const orza_support::TableArray values = orza_support::GroupedValues(handle);
  EXPECT_EQ(values.result, ORZA_OK) << values.refused_step;
  answers.values.resize(values.count);
  // An empty value array may have a null pointer, so it is neither checked nor copied. Otherwise
  // the vector already has its full size, as the copy writes straight into its storage.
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
