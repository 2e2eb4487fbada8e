// Misuse and bad input through the public interface: the reserved key, lookups before any
// build, stale handles whose registry slot holds a new table, and library handles destroyed
// under live tables. Each is refused or answered as orza_hash.h documents, never followed into
// freed memory. For tables of both key widths (the reserved key of a 64-bit table is 2^64 - 1,
// which the 32-bit reserved key of the batches stands for).
#include <gtest/gtest.h>

#include <vector>

#include "api/table_handle_testing.h"
#include "api_table.h"
#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"
#if ORZA_BACKEND_HOST
#include "orza_host/testing.h"
#endif

namespace orza_reliability {
namespace {

using orza_test::DeviceBuffer;

constexpr unsigned kReservedKey = 0xFFFFFFFFu;

std::size_t BytesInUse() {
#if ORZA_BACKEND_HOST
  return orza_host::device_bytes_in_use();
#else
  return 0;
#endif
}

// A miss as the kind answers it.
testing::AssertionResult AllMiss(ORZAHashTableType kind, const Answers& answers) {
  if (kind == ORZA_TABLE_MULTIVALUE) {
    for (std::size_t i = 0; i < answers.runs.size(); ++i) {
      if (answers.runs[i].x != 0 || answers.runs[i].y != 0) {
        return testing::AssertionFailure() << "query " << i << " answered (" << answers.runs[i].x
                                           << ", " << answers.runs[i].y << ")";
      }
    }
    return testing::AssertionSuccess();
  }
  for (std::size_t i = 0; i < answers.words.size(); ++i) {
    if (answers.words[i] != ORZA_HASH_KEY_NOT_FOUND) {
      return testing::AssertionFailure() << "query " << i << " answered " << answers.words[i];
    }
  }
  return testing::AssertionSuccess();
}

class Misuse : public testing::TestWithParam<KindOfWidth> {
 protected:
  void SetUp() override {
    ASSERT_EQ(orzaCreate(&library_), ORZA_OK);
    kind_ = GetParam().kind;
    key_bits_ = GetParam().key_bits;
  }
  void TearDown() override {
    if (library_ != 0) {
      EXPECT_EQ(orzaDestroy(library_), ORZA_OK);
    }
  }

  ORZAResult Create(ORZATableHandle* table, const ORZAHashTableConfig& config) const {
    return CreateIn(library_, table, config);
  }
  ORZAResult CreateIn(ORZALibraryHandle library, ORZATableHandle* table,
                      const ORZAHashTableConfig& config) const {
    return key_bits_ == 64 ? orzaHash64Table(library, table, &config)
                           : orzaHashTable(library, table, &config);
  }

  ORZALibraryHandle library_ = 0;
  ORZAHashTableType kind_ = ORZA_TABLE_BASIC;
  unsigned key_bits_ = 32;
};

TEST_P(Misuse, TheReservedKeyIsNeverFound) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  ApiTable table(library_, kind_, 200, 1.25f, key_bits_);
  ASSERT_EQ(table.created(), ORZA_OK);
  const std::vector<unsigned> queries(5, kReservedKey);
  // An empty slot's key half is the reserved key: a probe must not take it for a stored key.
  EXPECT_TRUE(AllMiss(kind_, table.Lookup(queries))) << "before any build";
  const Batch batch = MakeBatch(KeyPattern::kExtremes, 200, 1, 7);
  ASSERT_EQ(table.Insert(batch), ORZA_OK);
  EXPECT_TRUE(AllMiss(kind_, table.Lookup(queries))) << "after a build";
  EXPECT_TRUE(table.HoldsExactly(batch, {1000, 2000}, 7));
}

// The key that marks empty slots cannot be stored. Basic and multivalue tables refuse a batch
// that holds it and keep their last build; a compacting table drops it, counts only the other
// keys, and fails only a batch of that key alone (a single key allows no eviction).
TEST_P(Misuse, TheReservedKeyInABatchIsRefusedOrDropped) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  ApiTable table(library_, kind_, 100, 1.25f, key_bits_);
  ASSERT_EQ(table.created(), ORZA_OK);
  const Batch kept = MakeBatch(KeyPattern::kRepeated, 50, 2, 11);
  ASSERT_EQ(table.Insert(kept), ORZA_OK);
  for (unsigned position : {0u, 49u}) {
    SCOPED_TRACE(testing::Message() << "reserved key at " << position);
    Batch bad = MakeBatch(KeyPattern::kRepeated, 50, 2, 12);
    bad.keys[position] = kReservedKey;
    const ORZAResult inserted = table.Insert(bad);
    if (kind_ != ORZA_TABLE_COMPACTING) {
      EXPECT_EQ(inserted, ORZA_ERROR_FAILED);
      EXPECT_TRUE(table.HoldsExactly(kept, AbsentKeys(kept.keys, 50, 13), 13));
      continue;
    }
    ASSERT_EQ(inserted, ORZA_OK);
    Batch stored;
    for (std::size_t i = 0; i < bad.keys.size(); ++i) {
      if (bad.keys[i] != kReservedKey) {
        stored.keys.push_back(bad.keys[i]);
        stored.values.push_back(bad.values[i]);
      }
    }
    EXPECT_TRUE(table.HoldsExactly(stored, AbsentKeys(stored.keys, 50, 13), 13));
    EXPECT_TRUE(AllMiss(kind_, table.Lookup({kReservedKey})));
    ASSERT_EQ(table.Insert(kept), ORZA_OK);
  }
  if (kind_ == ORZA_TABLE_COMPACTING) {
    EXPECT_EQ(table.Insert(Batch{{kReservedKey}, {1}}), ORZA_ERROR_FAILED) << "the key alone";
  }
}

TEST_P(Misuse, LookupsBeforeAnyBuildMiss) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  ApiTable table(library_, kind_, 1000, 1.25f, key_bits_);
  ASSERT_EQ(table.created(), ORZA_OK);
  const std::vector<unsigned> queries = AbsentKeys({}, 500, 3);
  EXPECT_TRUE(AllMiss(kind_, table.Lookup(queries)));
  if (kind_ == ORZA_TABLE_MULTIVALUE) {
    unsigned size = 77;
    EXPECT_EQ(orzaMultivalueHashGetValuesSize(table.handle(), &size), ORZA_OK);
    EXPECT_EQ(size, 0u);
  }
}

TEST_P(Misuse, GettersRefuseOtherKindsAndNullOutputs) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  ApiTable table(library_, kind_, 10, 1.25f, key_bits_);
  ASSERT_EQ(table.created(), ORZA_OK);
  unsigned size = 77;
  unsigned marker = 0;
  unsigned* values = &marker;
  const ORZAResult expected = kind_ == ORZA_TABLE_MULTIVALUE ? ORZA_OK : ORZA_ERROR_UNSUPPORTED;
  EXPECT_EQ(orzaMultivalueHashGetValuesSize(table.handle(), &size), expected);
  EXPECT_EQ(orzaMultivalueHashGetAllValues(table.handle(), &values), expected);
  if (expected != ORZA_OK) {
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(values, &marker);
  }
  EXPECT_NE(orzaMultivalueHashGetValuesSize(table.handle(), nullptr), ORZA_OK);
  EXPECT_NE(orzaMultivalueHashGetAllValues(table.handle(), nullptr), ORZA_OK);
}

// A destroyed handle must stay refused while its registry slot holds another table, and must
// not reach that table: inserts, lookups and destruction through it change nothing.
TEST_P(Misuse, AStaleHandleDoesNotReachTheTableThatTookItsPlace) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  const ORZAHashTableConfig config{kind_, 100, 1.25f};
  ORZATableHandle stale = 0;
  ASSERT_EQ(Create(&stale, config), ORZA_OK);
  ASSERT_EQ(orzaDestroyHashTable(library_, stale), ORZA_OK);
  // Destroy and create until the registry hands the stale handle's slot to a new table. Its
  // clock comes round to a slot only after a million handles; the hook sets it on the slot.
  Kesto::CuckooHashing::SetTableHandleClockForTesting((stale & 0xFFFFFu) - 1);
  ORZATableHandle fresh = 0;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(Create(&fresh, config), ORZA_OK);
    if ((fresh & 0xFFFFFu) == (stale & 0xFFFFFu)) break;
    ASSERT_EQ(orzaDestroyHashTable(library_, fresh), ORZA_OK);
    fresh = 0;
  }
  ASSERT_NE(fresh, 0u) << "the registry never reused the slot";
  ASSERT_NE(fresh, stale);

  const Batch batch = MakeBatch(KeyPattern::kRandom, 80, 1, 21);
  const DeviceKeys keys(batch.keys, key_bits_);
  DeviceBuffer<unsigned> values(batch.values), results(batch.keys.size());
  ASSERT_EQ(InsertOfWidth(fresh, key_bits_, keys.get(), values.get(), 80), ORZA_OK);
  const Batch other = MakeBatch(KeyPattern::kRandom, 80, 1, 22);
  const DeviceKeys other_keys(other.keys, key_bits_);
  DeviceBuffer<unsigned> other_values(other.values);
  EXPECT_EQ(InsertOfWidth(stale, key_bits_, other_keys.get(), other_values.get(), 80),
            ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(RetrieveOfWidth(stale, key_bits_, keys.get(), results.get(), 80),
            ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(orzaDestroyHashTable(library_, stale), ORZA_ERROR_INVALID_HANDLE);

  // The fresh table still holds exactly its own batch.
  const std::vector<unsigned> queries = QueriesFor(batch, AbsentKeys(batch.keys, 40, 23), 23);
  const Answers answers = LookupThroughInterface(fresh, kind_, queries, key_bits_);
  EXPECT_TRUE(AnswersMatch(kind_, batch, queries, answers));
  EXPECT_EQ(orzaDestroyHashTable(library_, fresh), ORZA_OK);
}

// Tables keep working, or refuse, once the library instance they were made for is destroyed;
// they can always be destroyed, and then nothing of them is left.
TEST_P(Misuse, DestroyingTheLibraryUnderLiveTablesLeavesThemDestroyable) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  const Batch batch = MakeBatch(KeyPattern::kRepeated, 100, 2, 31);
  const std::vector<unsigned> queries = QueriesFor(batch, AbsentKeys(batch.keys, 50, 32), 32);
  const DeviceKeys keys(batch.keys, key_bits_);
  DeviceBuffer<unsigned> values(batch.values);
  const std::size_t before = BytesInUse();
  const ORZAHashTableConfig config{kind_, 100, 1.25f};
  ORZATableHandle built = 0, unbuilt = 0;
  ASSERT_EQ(Create(&built, config), ORZA_OK);
  ASSERT_EQ(Create(&unbuilt, config), ORZA_OK);
  ASSERT_EQ(InsertOfWidth(built, key_bits_, keys.get(), values.get(), 100), ORZA_OK);

  const ORZALibraryHandle destroyed = library_;
  ASSERT_EQ(orzaDestroy(library_), ORZA_OK);
  library_ = 0;
  EXPECT_EQ(orzaDestroy(destroyed), ORZA_ERROR_INVALID_HANDLE) << "a second destroy";
  ORZATableHandle refused = 12345;
  EXPECT_EQ(CreateIn(destroyed, &refused, config), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(refused, 12345u);

  // The built table answers as before: its lookups need no library.
  EXPECT_TRUE(AnswersMatch(kind_, batch, queries,
                           LookupThroughInterface(built, kind_, queries, key_bits_)));
  // A build needs the library only where the kind plans a scan or sort; it may then refuse, and
  // the table answers misses. Otherwise it holds the batch.
  const ORZAResult rebuilt = InsertOfWidth(unbuilt, key_bits_, keys.get(), values.get(), 100);
  if (rebuilt == ORZA_OK) {
    EXPECT_TRUE(AnswersMatch(kind_, batch, queries,
                             LookupThroughInterface(unbuilt, kind_, queries, key_bits_)));
  } else {
    EXPECT_TRUE(rebuilt == ORZA_ERROR_FAILED || rebuilt == ORZA_ERROR_INVALID_HANDLE) << rebuilt;
    EXPECT_TRUE(AllMiss(kind_, LookupThroughInterface(unbuilt, kind_, queries, key_bits_)));
  }
  EXPECT_EQ(orzaDestroyHashTable(destroyed, built), ORZA_OK);
  EXPECT_EQ(orzaDestroyHashTable(destroyed, unbuilt), ORZA_OK);
  EXPECT_EQ(BytesInUse(), before) << "device memory left behind";
}

ORZA_INSTANTIATE_FOR_EVERY_KIND_AND_WIDTH(Misuse);

}  // namespace
}  // namespace orza_reliability
