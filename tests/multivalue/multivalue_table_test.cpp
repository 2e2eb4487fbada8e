// The multivalue table of either key width through its class: the reduction to records, lookups,
// the build's refusals and failures, and what each leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hash_multivalue/multivalue_hash_table.h"
#include "multivalue/multivalue_reference.h"
#include "orza32.h"
#include "support/device_buffer.h"
#include "support/key_family.h"
#include "support/launch_log.h"

namespace Kesto::CuckooHashing {
namespace {

using orza_test::DeviceBuffer;
using orza_test::KeyOfWidth;
using orza_test::KeysOfWidth;
using orza_test::MatchesPairs;
using orza_test::Record;
using orza_test::ToRecords;
using testing::HasSubstr;

// The copy is skipped for a count of 0, so a null device pointer is accepted then; GroupedValues
// relies on this when the table holds no pairs. A failed copy is reported without ending the test,
// and the elements come back value-initialised.
template <class T>
std::vector<T> ReadDevice(const T* device, std::size_t count) {
  std::vector<T> host(count);
  if (count != 0) {
    EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost),
              cudaSuccess);
  }
  return host;
}

// The tests are written with 32-bit keys; a table of 64-bit keys gets the keys that stand for
// them (KeyOfWidth).
template <class Key>
class MultivalueTable : public testing::Test {
 protected:
  using Table = MultivalueTableOf<Key>;

  // A fatal failure here keeps the test body from running, so no test works with a library that
  // was not created.
  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  // The table goes before the library instance, because the scan plan it holds was made in that
  // instance.
  void TearDown() override {
    table_.reset();
    EXPECT_EQ(orzaDestroy(library_), ORZA_OK);
  }

  // The library handle has to be set before Initialize, which makes the scan plan from it. The
  // returned reference is to the table that table_ owns, so it dangles after the next Make or a
  // reset.
  Table& Make(unsigned entries, float space_usage = 1.25f, unsigned functions = 4) {
    table_ = std::make_unique<Table>();
    table_->library_handle = library_;
    EXPECT_TRUE(table_->Initialize(entries, space_usage, functions));
    return *table_;
  }

  // Builds from host pairs; what the build prints is kept in printed_.
  bool Build(const std::vector<unsigned>& keys, const std::vector<unsigned>& values) {
    DeviceBuffer<Key> device_keys(KeysOfWidth<Key>(keys));
    DeviceBuffer<unsigned> device_values(values);
    // Only the call to the table's Build is captured. printed_ is replaced each time, so after a
    // silent build it is empty and does not keep the text of the previous one.
    testing::internal::CaptureStdout();
    const bool built =
        table_->Build(static_cast<unsigned>(keys.size()), device_keys.get(), device_values.get());
    printed_ = testing::internal::GetCapturedStdout();
    return built;
  }

  // Answers come back in the order of the queries. In a record, first is where the key's run
  // starts in the grouped values and second is how many values it has; an absent key gives {0, 0}.
  std::vector<Record> Query(const std::vector<unsigned>& keys) {
    DeviceBuffer<Key> queries(KeysOfWidth<Key>(keys));
    DeviceBuffer<uint2> results(keys.size());
    table_->RetrieveMulti(static_cast<unsigned>(keys.size()), queries.get(), results.get());
    return ToRecords(results.Read());
  }

  // Read from the device at each call, because a build can replace or release the array. The
  // length is value_count, so an empty table gives an empty vector.
  std::vector<unsigned> GroupedValues() const {
    return ReadDevice(table_->grouped_values, table_->value_count);
  }

  // Every stored key and `absent` answer as the pairs say.
  testing::AssertionResult AnswersMatch(const std::vector<unsigned>& keys,
                                        const std::vector<unsigned>& values,
                                        std::vector<unsigned> queries) {
    // The queries are taken by value so that the stored keys can be appended to the absent ones. A
    // key that occurs in several pairs is asked for just as often, and each of its answers is
    // checked.
    queries.insert(queries.end(), keys.begin(), keys.end());
    return MatchesPairs(keys, values, GroupedValues(), queries, Query(queries));
  }

  ORZALibraryHandle library_ = 0;
  // Null until a test calls Make or creates the table itself; Build, Query and GroupedValues
  // dereference it unchecked.
  std::unique_ptr<Table> table_;
  std::string printed_;
};
// Each test below runs once for each key type of the family, as TypeParam. The fixture is then a
// dependent base class, which is why the bodies reach its members through this.
TYPED_TEST_SUITE(MultivalueTable, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

// Pairs (5,100), (3,200), (5,300) reduce to two records: 5 with a run of two values and 3 with a
// run of one.
TYPED_TEST(MultivalueTable, RepeatedKeysShareOneRecordWhoseRunHoldsTheirValues) {
  auto& table = this->Make(3);
  ASSERT_TRUE(this->Build({5, 3, 5}, {100, 200, 300}));
  EXPECT_EQ(table.distinct_key_count, 2u);
  EXPECT_EQ(table.value_count, 3u);
  const std::vector<Record> records = this->Query({5, 3, 4});
  EXPECT_EQ(records[0].second, 2u);
  EXPECT_EQ(records[1].second, 1u);
  // The count tells an absent key from a stored one: a start of 0 alone would also fit the first
  // run.
  EXPECT_EQ(records[2], Record(0, 0));
  const std::vector<unsigned> grouped = this->GroupedValues();
  std::vector<unsigned> run_of_5(grouped.begin() + records[0].first,
                                 grouped.begin() + records[0].first + 2);
  // The test fixes which values are in the run, not their order.
  EXPECT_THAT(run_of_5, testing::UnorderedElementsAre(100u, 300u));
  EXPECT_EQ(grouped[records[1].first], 200u);
  // The two runs together must cover positions 0 to 2 without gap or overlap. Either key may come
  // first: 3 at 0 with 5 at 1, or 5 at 0 with 3 at 2.
  EXPECT_THAT((std::vector<unsigned>{records[0].first, records[0].first + 1, records[1].first}),
              testing::UnorderedElementsAre(0u, 1u, 2u));
}

// All 1000 pairs share one key, so the reduction has to give a single run that starts at 0 and is
// as long as the input.
TYPED_TEST(MultivalueTable, OneKeyGivesOneRecordFromTheStash) {
  constexpr unsigned n = 1000;
  auto& table = this->Make(n);
  std::vector<unsigned> values(n);
  for (unsigned i = 0; i < n; ++i) values[i] = i * 7;
  ASSERT_TRUE(this->Build(std::vector<unsigned>(n, 42), values));
  EXPECT_EQ(table.distinct_key_count, 1u);
  EXPECT_EQ(ReadDevice(table.distinct_keys, 1), std::vector<TypeParam>{KeyOfWidth<TypeParam>(42)});
  EXPECT_EQ(ToRecords(ReadDevice(table.value_runs, 1)), std::vector<Record>(1, {0, n}));
  // A single key has an eviction limit of 0 and goes straight to the stash.
  EXPECT_EQ(table.stash_size, 1u);
  // The whole output is compared, so the stash notice must be the only thing a successful build
  // prints here.
  EXPECT_EQ(this->printed_, "!!! Stash size: 1\n");
  EXPECT_EQ(this->Query({42, 43}), (std::vector<Record>{{0, n}, {0, 0}}));
  EXPECT_TRUE(this->AnswersMatch(std::vector<unsigned>(n, 42), values, {43}));
}

TYPED_TEST(MultivalueTable, DistinctKeysGetOneValueEach) {
  constexpr unsigned n = 1000;
  auto& table = this->Make(n);
  std::vector<unsigned> keys(n), values(n);
  // The multiplier is odd, so multiplication modulo 2^32 maps different factors to different keys,
  // and the factors 1 to 1000 give 1000 distinct ones. The wrap also mixes their order: factor 1
  // gives 2654435761, factor 2 gives 1013904226.
  for (unsigned i = 0; i < n; ++i) keys[i] = (n - i) * 2654435761u, values[i] = i;
  ASSERT_TRUE(this->Build(keys, values));
  // Fatal, because the next line reads n records and the array is only known to be that long if
  // every key was counted as distinct.
  ASSERT_EQ(table.distinct_key_count, n);
  const std::vector<Record> runs = ToRecords(ReadDevice(table.value_runs, n));
  // With one value per key the runs lie end to end, so record k starts at k whatever key it
  // belongs to.
  for (unsigned k = 0; k < n; ++k) EXPECT_EQ(runs[k], Record(k, 1)) << k;
  EXPECT_TRUE(this->AnswersMatch(keys, values, {1, 2, 3}));
}

// The pair (7,9) is given twice and must not be merged: the reduction groups by key and keeps
// repeated values.
TYPED_TEST(MultivalueTable, APairGivenTwiceCountsTwice) {
  auto& table = this->Make(3);
  ASSERT_TRUE(this->Build({7, 7, 8}, {9, 9, 1}));
  EXPECT_EQ(table.value_count, 3u);
  const Record record = this->Query({7})[0];
  // Fatal, since the next checks index two positions of the run.
  ASSERT_EQ(record.second, 2u);
  EXPECT_EQ(this->GroupedValues()[record.first], 9u);
  EXPECT_EQ(this->GroupedValues()[record.first + 1], 9u);
}

// The device arrays are made here and not through the Build helper, which uploads its own copies
// and drops them. The keys are unsorted and repeat, so a sort done in the caller's arrays would
// show.
TYPED_TEST(MultivalueTable, TheCallersArraysAreOnlyRead) {
  this->Make(6);
  const std::vector<TypeParam> keys = KeysOfWidth<TypeParam>({9, 1, 9, 4, 1, 0});
  const std::vector<unsigned> values{6, 5, 4, 3, 2, 1};
  DeviceBuffer<TypeParam> device_keys(keys);
  DeviceBuffer<unsigned> device_values(values);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(this->table_->Build(6, device_keys.get(), device_values.get()));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(device_keys.Read(), keys);
  EXPECT_EQ(device_values.Read(), values);
}

// 200,000 pairs over 20,000 keys against std::multimap; the queries ask for every key twice,
// and for absent keys, in random order.
TYPED_TEST(MultivalueTable, AgreesWithAMultimap) {
  constexpr unsigned n = 200000, distinct = 20000;
  // A fixed seed makes the generator's sequence the same on each run, so a failure can be
  // repeated.
  std::mt19937 random(11);
  std::set<unsigned> chosen;
  // The set drops repeated draws, so the loop goes on until there are 40,000 distinct keys: half
  // to store, half to ask for as absent ones.
  while (chosen.size() < 2 * distinct) {
    const unsigned key = random();
    // The reserved key is left out because a build that contains it is refused.
    if (key != 0xFFFFFFFFu) chosen.insert(key);
  }
  std::vector<unsigned> pool(chosen.begin(), chosen.end());
  // The set iterates in ascending order. Without the shuffle the stored keys would all be smaller
  // than the absent ones.
  std::shuffle(pool.begin(), pool.end(), random);
  const std::vector<unsigned> stored(pool.begin(), pool.begin() + distinct);
  const std::vector<unsigned> absent(pool.begin() + distinct, pool.end());

  std::vector<unsigned> keys(n), values(n);
  for (unsigned i = 0; i < n; ++i) {
    // A key gets 10 pairs on average, but a few of the 20,000 may never be drawn. The distinct
    // count is therefore checked below against the keys really used, not against the constant.
    keys[i] = stored[random() % distinct];
    values[i] = random() % 50000;  // some pairs repeat exactly
  }
  std::vector<unsigned> queries = stored;
  queries.insert(queries.end(), stored.begin(), stored.end());
  queries.insert(queries.end(), absent.begin(), absent.end());
  std::shuffle(queries.begin(), queries.end(), random);

  auto& table = this->Make(n);
  ASSERT_TRUE(this->Build(keys, values));
  EXPECT_EQ(table.value_count, n);
  EXPECT_EQ(table.distinct_key_count, std::set<unsigned>(keys.begin(), keys.end()).size());
  // MatchesPairs is called directly because AnswersMatch would append all 200,000 stored keys to
  // the 60,000 shuffled queries.
  EXPECT_TRUE(MatchesPairs(keys, values, this->GroupedValues(), queries, this->Query(queries)));
}

TYPED_TEST(MultivalueTable, EveryFunctionCountAnswersThroughItsOwnKernel) {
  // Indexed by the number of functions, so the entries at 0 and 1 are never read. Fewer functions
  // get more room: 2.01 slots per entry for two, 1.02 for five.
  const float space_usages[] = {0, 0, 2.01f, 1.1f, 1.03f, 1.02f};
  std::vector<unsigned> keys(3000), values(3000);
  // The 3000 pairs fall on 700 keys: 1, 40504, 81007 and so on. The first 200 keys get five values
  // and the rest four, and the keys 0 and 2 asked for below are not among them.
  for (unsigned i = 0; i < 3000; ++i) keys[i] = (i % 700) * 40503u + 1, values[i] = i;
  for (unsigned functions : {2u, 3u, 4u, 5u}) {
    this->Make(3000, space_usages[functions], functions);
    ASSERT_TRUE(this->Build(keys, values)) << functions;
#if ORZA_BACKEND_HOST
    // Created after the build, so it records the launches of the lookup alone.
    orza_test::LaunchLog log;
#endif
    EXPECT_TRUE(this->AnswersMatch(keys, values, {0, 2})) << functions;
#if ORZA_BACKEND_HOST
    const char* kernel =
        sizeof(TypeParam) == 4 ? "hash_retrieve_multi_sorted<" : "hash_retrieve_multi_wide<";
    // AnswersMatch makes one lookup for all its queries, hence exactly one launch of the kernel
    // instantiated for this function count, such as hash_retrieve_multi_sorted<4>.
    EXPECT_EQ(log.count(kernel + std::to_string(functions) + ">"), 1);
#endif
  }
}

// The keys of the two builds do not overlap (0 to 99, then 1000 to 1299), so an answer left over
// from the earlier build would show as a key that should be absent.
TYPED_TEST(MultivalueTable, ASecondBuildReplacesTheFirst) {
  auto& table = this->Make(1000);
  std::vector<unsigned> first_keys(1000), first_values(1000);
  for (unsigned i = 0; i < 1000; ++i) first_keys[i] = i % 100, first_values[i] = i;
  ASSERT_TRUE(this->Build(first_keys, first_values));

  // Fewer pairs over other keys, then the full count again.
  std::vector<unsigned> second_keys(700), second_values(700);
  for (unsigned i = 0; i < 700; ++i) second_keys[i] = 1000 + i % 300, second_values[i] = 5 * i;
  ASSERT_TRUE(this->Build(second_keys, second_values));
  EXPECT_EQ(table.value_count, 700u);
  EXPECT_TRUE(this->AnswersMatch(second_keys, second_values, {0, 50, 99}));

  // The smaller build must not have reduced what the table accepts: the 1000 pairs it was
  // initialised for still fit.
  ASSERT_TRUE(this->Build(first_keys, first_values));
  EXPECT_TRUE(this->AnswersMatch(first_keys, first_values, {1000, 1299}));
}

// The scan plan that the table made for its builds is out of reach of the public plan functions:
// they refuse its handle, and the table goes on building with it.
TYPED_TEST(MultivalueTable, ItsOwnPlanIsOutOfReachOfThePublicPlanFunctions) {
  auto& table = this->Make(100);
  ASSERT_NE(table.sum_plan, 0u);
  const ORZAPlanHandle own = table.sum_plan;
  // Both arrays are valid and hold the 100 elements asked for, so the handle is the only reason
  // left for a refusal.
  DeviceBuffer<unsigned> a(100), b(100);
  EXPECT_EQ(orzaScan(own, a.get(), b.get(), 100), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(orzaSort(own, a.get(), b.get(), 100), ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(orzaDestroyPlan(own), ORZA_ERROR_INVALID_HANDLE);
  std::vector<unsigned> keys(100), values(100);
  for (unsigned i = 0; i < 100; ++i) keys[i] = i % 30, values[i] = i;
  // The build succeeds only if the refused orzaDestroyPlan left the table's own plan alive.
  ASSERT_TRUE(this->Build(keys, values));
  EXPECT_TRUE(this->AnswersMatch(keys, values, {30, 31}));
}

TYPED_TEST(MultivalueTable, NoBuildYetAnswersEveryQueryWithZeros) {
  auto& table = this->Make(10);
  EXPECT_EQ(table.value_count, 0u);
  EXPECT_EQ(table.grouped_values, nullptr);
  // The reserved key cannot be stored, but asking for it is allowed and gives the same zeros as an
  // absent key.
  EXPECT_EQ(this->Query({0, 1, 0xFFFFFFFFu}), std::vector<Record>(3, {0, 0}));
}

TYPED_TEST(MultivalueTable, ABuildOfNoPairsLeavesAnEmptyTable) {
  auto& table = this->Make(10);
  for (int round = 0; round < 2; ++round) {  // on a fresh table, then over a built one
    ASSERT_TRUE(this->Build({1, 2, 1}, {10, 20, 30}));
#if ORZA_BACKEND_HOST
    // Starts after the build of three pairs and stays open over the empty build and the query, so
    // neither may launch a kernel: the zeros for an empty table come without one.
    orza_test::LaunchLog log;
#endif
    EXPECT_TRUE(this->Build({}, {}));
    EXPECT_EQ(this->printed_, "");
    EXPECT_EQ(table.value_count, 0u);
    EXPECT_EQ(table.grouped_values, nullptr);
    EXPECT_EQ(this->Query({1, 2, 3}), std::vector<Record>(3, {0, 0}));
#if ORZA_BACKEND_HOST
    EXPECT_TRUE(log.names().empty());
#endif
  }
}

TYPED_TEST(MultivalueTable, AZeroQueryBatchLaunchesNothing) {
  this->Make(10);
  ASSERT_TRUE(this->Build({1, 2}, {3, 4}));
#if ORZA_BACKEND_HOST
  orza_test::LaunchLog log;
#endif
  // With a count of 0 the null arrays must not be touched, nor may the call leave a device error
  // behind.
  this->table_->RetrieveMulti(0, nullptr, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
#if ORZA_BACKEND_HOST
  EXPECT_TRUE(log.names().empty());
#endif
}

// Refusals come before anything changes: the previous build still answers.
TYPED_TEST(MultivalueTable, RefusedBuildsLeaveThePreviousOne) {
  struct Case {
    const char* name;
    std::vector<unsigned> keys;
    const char* message;
  };
  // The message differs with the key width. It is kept in a local string because the case below
  // stores only a pointer into it, which must stay valid through the loop.
  const std::string reserved_key_refusal = orza_test::ReservedKeyRefusal<TypeParam>();
  // The first case has 11 pairs of one key: the limit applies to pairs, not to distinct keys.
  const Case cases[] = {
      {"more pairs than the table was sized for", std::vector<unsigned>(11, 3),
       "!!! Cannot build from 11 pairs; the table was sized for at most 10.\n"},
      {"the reserved key", {3, 0xFFFFFFFFu, 4}, reserved_key_refusal.c_str()},
  };
  for (const Case& c : cases) {
    auto& table = this->Make(10);
    const std::vector<unsigned> keys{1, 2, 1}, values{10, 20, 30};
    ASSERT_TRUE(this->Build(keys, values));
    const unsigned* grouped_before = table.grouped_values;
    EXPECT_FALSE(this->Build(c.keys, std::vector<unsigned>(c.keys.size(), 7))) << c.name;
    EXPECT_EQ(this->printed_, c.message);
    EXPECT_EQ(table.value_count, 3u) << c.name;
    // The same pointer shows that the refused build neither released nor reallocated the grouped
    // values.
    EXPECT_EQ(table.grouped_values, grouped_before) << c.name;
    // Keys 3 and 4 appear only in the refused batches, so they must still be absent.
    EXPECT_TRUE(this->AnswersMatch(keys, values, {3, 4})) << c.name;
  }
}

TYPED_TEST(MultivalueTable, PlansThatCannotBeMadeRefuseTheBuild) {
  auto& table = this->Make(10);
  const std::vector<unsigned> keys{1, 2, 1}, values{10, 20, 30};

  // The first build still has the scan plan of Initialize and needs only the sort plan.
  table.library_handle = 0;
  EXPECT_FALSE(this->Build(keys, values));
  EXPECT_EQ(this->printed_, "Error in plan creation in MultivalueHashTable::build\n");
  // The table was initialised but has never been built, so its keys answer with zeros.
  EXPECT_EQ(this->Query({1, 2}), std::vector<Record>(2, {0, 0}));

  table.library_handle = this->library_;
  ASSERT_TRUE(this->Build(keys, values));

  // A later build makes its scan plan anew.
  table.library_handle = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(this->Build({5}, {6}));
  // The failed scan plan is reported on stderr, without a line end, while the failed sort plan
  // above is reported on stdout.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to create plan.");
  EXPECT_TRUE(this->AnswersMatch(keys, values, {5}));
}

// Keys whose build fails at every one of its nine attempts. The generator is reseeded, so the
// constants of each attempt are known in advance; for each attempt, three keys whose two
// locations and stash slot all coincide. One main slot and one stash slot cannot hold three
// keys, whatever the other keys do. The keys are 32-bit ones; for a table of 64-bit keys, their
// locations are those of the keys that stand for them, computed from their folded words.
template <class Key>
std::vector<unsigned> KeysThatDefeatEveryAttempt(unsigned seed, unsigned slot_count) {
  // The draws below must follow the build's own order for each attempt: the constants of both
  // functions, then two draws for the stash. One draw more or less would shift the constants of
  // all later attempts.
  SeedRandom(seed);
  std::vector<unsigned> keys;
  unsigned candidate = 1;
  // Counts from 1 and stops before the limit, so a limit of 10 gives nine triples, 27 keys.
  for (unsigned attempt = 1; attempt < BUILD_ATTEMPT_LIMIT; ++attempt) {
    Functions<2> functions{};
    DrawHashConstants(2, functions.pairs);
    const unsigned stash_draw = NextRandom();
    const uint2 stash{(stash_draw == 0 ? 1u : stash_draw) % HASH_PRIME, NextRandom() % HASH_PRIME};
    std::map<std::pair<unsigned, unsigned>, std::vector<unsigned>> cells;
    // Points into the map. Insertions into a std::map leave references to its elements valid, so
    // the cells can keep growing during the search.
    const std::vector<unsigned>* triple = nullptr;
    // The candidate is never reset, and it also advances past the key that completes a triple. The
    // triples of different attempts thus share no key, and all returned keys are distinct.
    for (; triple == nullptr; ++candidate) {
      unsigned word = candidate;
      if constexpr (sizeof(Key) == 8)
        word = fold_key(KeyOfWidth<Key>(candidate), functions.pairs[0]);
      const unsigned location = hash_function<2>(functions, 0, word) % slot_count;
      // Only keys whose two functions agree on one main slot are of use; a key with a second
      // location could move there.
      if (location != hash_function<2>(functions, 1, word) % slot_count) continue;
      std::vector<unsigned>& cell = cells[{location, stash_offset(stash, word)}];
      cell.push_back(candidate);
      if (cell.size() == 3) triple = &cell;
    }
    keys.insert(keys.end(), triple->begin(), triple->end());
  }
  // Reseeding lets the next build draw the constants found here. The caller must not draw from the
  // generator, or run another build, in between.
  SeedRandom(seed);
  return keys;
}

TYPED_TEST(MultivalueTable, AnInsertionThatFailsForGoodLeavesNoRecords) {
  constexpr unsigned distinct = 3 * (BUILD_ATTEMPT_LIMIT - 1);
  auto& table = this->Make(distinct, 2.01f, 2);
  // The build sizes the cuckoo table for its distinct keys, as Initialize did for as many.
  const unsigned slot_count = table.slot_count;
  const std::vector<unsigned> good_keys{1, 2, 2}, good_values{4, 5, 6};
  ASSERT_TRUE(this->Build(good_keys, good_values));

  // Comes after the good build, whose draws would otherwise use up part of the reseeded sequence.
  const std::vector<unsigned> keys = KeysThatDefeatEveryAttempt<TypeParam>(77, slot_count);
  ASSERT_EQ(keys.size(), distinct);
  EXPECT_FALSE(this->Build(keys, keys));
  EXPECT_EQ(this->printed_, "!!! Completely failed to build\n");
  EXPECT_EQ(table.build_attempts, BUILD_ATTEMPT_LIMIT);
  EXPECT_EQ(table.value_count, 0u);
  EXPECT_EQ(table.grouped_values, nullptr);
  std::vector<unsigned> queries = keys;
  queries.insert(queries.end(), good_keys.begin(), good_keys.end());
  // Unlike a refused build, one that fails while inserting drops the previous contents, so the
  // good keys are gone as well.
  EXPECT_EQ(this->Query(queries), std::vector<Record>(queries.size(), {0, 0}));

  // The failure is not lasting: the same table can be built again without another Initialize.
  ASSERT_TRUE(this->Build(good_keys, good_values));
  EXPECT_TRUE(this->AnswersMatch(good_keys, good_values, {keys[0]}));
}

TYPED_TEST(MultivalueTable, InitializeRefusesATableForNoPairs) {
  MultivalueTableOf<TypeParam> table;
  table.library_handle = this->library_;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(table.Initialize(0, 1.25f, 4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "!!! A multivalue table must be sized for at least one pair.\n");
  EXPECT_EQ(table.slots, nullptr);
}

TYPED_TEST(MultivalueTable, AScanPlanThatCannotBeMadeLeavesAReleasedTableThatRefusesBuilds) {
  this->table_ = std::make_unique<MultivalueTableOf<TypeParam>>();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(this->table_->Initialize(10, 1.25f, 4));  // no library instance
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to create plan.");
  // The slots are gone although only the plan failed, so the table is not left half initialised.
  EXPECT_EQ(this->table_->slots, nullptr);
  EXPECT_EQ(this->table_->sum_plan, 0u);
  EXPECT_FALSE(this->Build({1}, {2}));
  EXPECT_THAT(this->printed_, HasSubstr("holds no slots"));
  // A table without slots can still be queried, and answers with zeros.
  EXPECT_EQ(this->Query({1}), std::vector<Record>(1, {0, 0}));
}

#if ORZA_BACKEND_HOST
// After a build the table holds its cuckoo table and records, and nothing of the build's
// scratch: no key copy, no flags or sums, no plan. A table of 64-bit keys also keeps the entry
// slots its builds place their chains in (one word per slot), for the next build.
TYPED_TEST(MultivalueTable, ABuildKeepsOnlyItsTableAndRecords) {
  const std::size_t before = orza_host::device_bytes_in_use();
  auto& table = this->Make(1000);
  std::vector<unsigned> keys(1000), values(1000);
  for (unsigned i = 0; i < 1000; ++i) keys[i] = i % 250, values[i] = i;
  // The second round shows that a rebuild releases what it replaces and does not add to it.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(this->Build(keys, values));
    const std::size_t entry_slots = sizeof(TypeParam) == 8 ? sizeof(unsigned long long) : 0;
    const std::size_t cuckoo =
        (table.slot_count + STASH_SLOT_COUNT) * (sizeof(SlotOf<TypeParam>) + entry_slots) + 4;
    // 1000 grouped values of 4 bytes, then for each of the 250 distinct keys an 8-byte run and the
    // key itself. Besides the cuckoo table that makes 7000 bytes for 32-bit keys and 8000 for
    // 64-bit ones.
    EXPECT_EQ(orza_host::device_bytes_in_use() - before,
              cuckoo + 1000 * 4 + 250 * (8 + sizeof(TypeParam)));
  }
  this->table_.reset();
  EXPECT_EQ(orza_host::device_bytes_in_use(), before);
}
#endif

// The alias gives the same fixture a suite name ending in DeathTest, which GoogleTest runs before
// the other suites.
template <class Key>
using MultivalueTableDeathTest = MultivalueTable<Key>;
TYPED_TEST_SUITE(MultivalueTableDeathTest, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

#if ORZA_BACKEND_HOST
TYPED_TEST(MultivalueTableDeathTest, AnErrorLeftByEarlierDeviceWorkEndsTheBuildFirst) {
  this->Make(10);
  DeviceBuffer<TypeParam> keys(KeysOfWidth<TypeParam>({1}));
  DeviceBuffer<unsigned> values(std::vector<unsigned>{2});
  // The statement runs in a child process, so the pending error set there does not reach this
  // process or its TearDown.
  EXPECT_EXIT(
      {
        orza_host::set_pending_error(cudaErrorIllegalAddress);
        this->table_->Build(1, keys.get(), values.get());
      },
      testing::ExitedWithCode(1),
      "^Cuda error: Failed before build. in file '.*hash_multivalue/multivalue_hash_table.cpp' "
      "in line [0-9]+ : illegal memory access during a kernel.\n$");
}
#endif

TYPED_TEST(MultivalueTableDeathTest, TheSingleValueLookupEndsTheProcess) {
  this->Make(10);
  // The process ends even for a count of 0 with null arrays, so the refusal does not depend on the
  // arguments.
  EXPECT_EXIT(this->table_->Retrieve(0, nullptr, nullptr), testing::ExitedWithCode(1),
              "^Wrong retrieve function.\n$");
}

}  // namespace
}  // namespace Kesto::CuckooHashing
