// Device views and stream-ordered lookups through the exported functions of both key widths, as a
// calling program uses them: a caller's kernel probing a view answers as orzaHashRetrieve does, for
// every kind, over hits, misses and keys in the stash; what orzaHashGetView refuses; views of a
// build that is gone; lookups queued on two streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/view_kernels.h"
#include "orza32.h"
#include "orza_hash.h"
#include "orza_hash_view.h"
#include "orza_support/table_handle.h"
#include "support/device_buffer.h"
#include "support/family_insert.h"
#include "support/key_family.h"

namespace {

using orza_support::ResultWords;
using orza_test::DeviceBuffer;
using orza_test::KeysOfWidth;

constexpr ORZAHashTableType kKinds[] = {ORZA_TABLE_BASIC, ORZA_TABLE_COMPACTING,
                                        ORZA_TABLE_MULTIVALUE};
constexpr unsigned kAbsent = 0xFFFFFFFFu;

const char* KindName(ORZAHashTableType kind) {
  switch (kind) {
    case ORZA_TABLE_BASIC:
      return "basic";
    case ORZA_TABLE_COMPACTING:
      return "compacting";
    default:
      return "multivalue";
  }
}

// A batch of pairs and what each kind must answer for it.
struct Batch {
  std::vector<unsigned> keys, values;
  std::map<unsigned, std::vector<unsigned>> values_of;  // every value given with each key

  void Add(unsigned key, unsigned value) {
    keys.push_back(key);
    values.push_back(value);
    values_of[key].push_back(value);
  }
};

// `distinct` random keys; a multivalue table gets up to three copies of a key, a compacting one
// a second copy of a few keys unless told not to (copies fill its slots as separate entries,
// and its stash is used in dense tables of distinct keys only). A basic table
// gets one stored value of 0xFFFFFFFF, which find cannot tell from a miss but contains can.
Batch MakeBatch(ORZAHashTableType kind, unsigned distinct, unsigned seed,
                bool copies_of_keys = true) {
  std::mt19937 random(seed);
  std::set<unsigned> used;
  Batch batch;
  while (used.size() < distinct) {
    const unsigned key = static_cast<unsigned>(random());
    if (key == kAbsent || !used.insert(key).second) continue;
    unsigned copies = 1;
    if (kind == ORZA_TABLE_MULTIVALUE) copies += static_cast<unsigned>(random() % 3);
    if (kind == ORZA_TABLE_COMPACTING && copies_of_keys) copies += random() % 16 == 0;
    for (unsigned c = 0; c < copies; ++c) batch.Add(key, static_cast<unsigned>(random()));
  }
  if (kind == ORZA_TABLE_BASIC) {
    batch.values[0] = kAbsent;
    batch.values_of[batch.keys[0]] = {kAbsent};
  }
  return batch;
}

// The batch's distinct keys, as many absent keys, and the reserved key.
std::vector<unsigned> QueriesFor(const Batch& batch, unsigned seed) {
  std::vector<unsigned> queries;
  for (const auto& [key, values] : batch.values_of) queries.push_back(key);
  std::mt19937 random(seed ^ 0x9e3779b9u);
  const std::size_t present = queries.size();
  while (queries.size() < 2 * present) {
    const unsigned key = static_cast<unsigned>(random());
    if (key != kAbsent && !batch.values_of.contains(key)) queries.push_back(key);
  }
  queries.push_back(kAbsent);
  std::shuffle(queries.begin(), queries.end(), random);
  return queries;
}

// What a view probe gives for a batch of queries, in orzaHashRetrieve's layout, with contains
// and (multivalue) the sum of each run's values.
struct ViewAnswers {
  std::vector<unsigned> words;
  std::vector<unsigned> present;
  std::vector<unsigned> sums;
};

// The tests are written with 32-bit keys; the tables of 64-bit keys get the keys that stand for
// them (KeyOfWidth), and their views are those of 64-bit keys.
template <class Key>
class Views : public testing::Test {
 protected:
  using Family = orza_test::KeyFamily<Key>;
  using BasicView = ORZAHashBasicViewOf<Key>;
  using CompactingView = ORZAHashCompactingViewOf<Key>;
  using MultivalueView = ORZAHashMultivalueViewOf<Key>;

  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override {
    for (ORZATableHandle table : tables_) orzaDestroyHashTable(library_, table);
    EXPECT_EQ(orzaDestroy(library_), ORZA_OK);
  }

  ORZATableHandle Create(ORZAHashTableType kind, unsigned entries, float space_usage = 1.25f) {
    const ORZAHashTableConfig config{kind, entries, space_usage};
    ORZATableHandle table = 0;
    EXPECT_EQ(Family::Create(library_, &table, &config), ORZA_OK);
    tables_.push_back(table);
    return table;
  }

  // A build from host vectors, with its progress lines kept off the test's output.
  static ORZAResult InsertQuietly(ORZATableHandle table, const std::vector<unsigned>& keys,
                                  const std::vector<unsigned>& values) {
    return orza_test::InsertCapturingAsWidth<Key>(table, keys, values);
  }

  // orzaHashGetView and orzaHashCheckView of the width.
  static ORZAResult GetView(ORZATableHandle table, ORZAHashTableType kind, void* view,
                            std::size_t size) {
    if constexpr (sizeof(Key) == 4) return orzaHashGetView(table, kind, view, size);
    return orzaHash64GetView(table, kind, view, size);
  }
  static ORZAResult CheckView(ORZAHashTableType kind, const void* view, std::size_t size) {
    if constexpr (sizeof(Key) == 4) return orzaHashCheckView(kind, view, size);
    return orzaHash64CheckView(kind, view, size);
  }

  static std::vector<unsigned> Retrieve(ORZATableHandle table, ORZAHashTableType kind,
                                        const std::vector<unsigned>& queries) {
    DeviceBuffer<Key> device_queries(KeysOfWidth<Key>(queries));
    DeviceBuffer<unsigned> results(queries.size() * ResultWords(kind));
    EXPECT_EQ(Family::Retrieve(table, device_queries.get(), results.get(),
                               static_cast<unsigned>(queries.size())),
              ORZA_OK);
    return results.Read();
  }

  // Probes through a view of the table with the caller's kernels of view_kernels.cu.
  static ViewAnswers Probe(ORZATableHandle table, ORZAHashTableType kind,
                           const std::vector<unsigned>& queries, cudaStream_t stream = 0) {
    const auto n = static_cast<unsigned>(queries.size());
    DeviceBuffer<Key> device_queries(KeysOfWidth<Key>(queries));
    DeviceBuffer<unsigned> words(n * ResultWords(kind)), present(n), sums(n);
    if (kind == ORZA_TABLE_BASIC) {
      BasicView view;
      EXPECT_EQ(orzaHashGetView(table, &view), ORZA_OK);
      view_test::ProbeBasic(view, n, device_queries.get(), words.get(), present.get(), stream);
    } else if (kind == ORZA_TABLE_COMPACTING) {
      CompactingView view;
      EXPECT_EQ(orzaHashGetView(table, &view), ORZA_OK);
      view_test::ProbeCompacting(view, n, device_queries.get(), words.get(), present.get(), stream);
    } else {
      MultivalueView view;
      EXPECT_EQ(orzaHashGetView(table, &view), ORZA_OK);
      view_test::ProbeMultivalue(view, n, device_queries.get(),
                                 reinterpret_cast<uint2*>(words.get()), present.get(), sums.get(),
                                 stream);
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    return {words.Read(), present.Read(), sums.Read()};
  }

  // The probe table of any kind's view (they share it).
  static ORZAHashProbeTableOf<Key> ProbeTableOf(ORZATableHandle table, ORZAHashTableType kind) {
    MultivalueView view{};  // the largest view; the others are a prefix of its layout
    EXPECT_EQ(GetView(table, kind, &view,
                      kind == ORZA_TABLE_MULTIVALUE ? sizeof(MultivalueView) : sizeof(BasicView)),
              ORZA_OK);
    return view.table;
  }

  // How many of `queries` the build put into the stash: their entry is in their stash slot.
  static unsigned CountStashed(const ORZAHashProbeTableOf<Key>& table,
                               const std::vector<unsigned>& queries) {
    using Format = Kesto::CuckooHashing::SlotFormat<Key>;
    std::vector<typename Format::Slot> slots(std::size_t{table.slot_count} + 101);
    EXPECT_EQ(cudaMemcpy(slots.data(), table.slots, slots.size() * sizeof(typename Format::Slot),
                         cudaMemcpyDeviceToHost),
              cudaSuccess);
    unsigned stashed = 0;
    for (unsigned query : queries) {
      if (query == kAbsent) continue;
      const Key key = orza_test::KeyOfWidth<Key>(query);
      stashed += Format::key(slots[table.stash_location(table.word(key))]) == key;
    }
    return stashed;
  }

  ORZALibraryHandle library_ = 0;
  std::vector<ORZATableHandle> tables_;
};
TYPED_TEST_SUITE(Views, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

// What the view answered agrees with the batch: the kind's answer for a present key, its
// not-found answer for every other one.
void ExpectAnswersOfBatch(ORZAHashTableType kind, const Batch& batch,
                          const std::vector<unsigned>& queries, const ViewAnswers& answers) {
  std::map<unsigned, unsigned> index_of_key;
  std::set<unsigned> indices;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto found = batch.values_of.find(queries[i]);
    const bool stored = found != batch.values_of.end();
    SCOPED_TRACE(testing::Message() << KindName(kind) << " query " << queries[i]);
    ASSERT_EQ(answers.present[i], stored ? 1u : 0u);
    if (kind == ORZA_TABLE_BASIC) {
      ASSERT_EQ(answers.words[i], stored ? found->second.front() : kAbsent);
    } else if (kind == ORZA_TABLE_COMPACTING) {
      if (!stored) {
        ASSERT_EQ(answers.words[i], kAbsent);
        continue;
      }
      ASSERT_LT(answers.words[i], batch.values_of.size());
      ASSERT_TRUE(indices.insert(answers.words[i]).second) << "an index given to two keys";
    } else {
      const unsigned count = answers.words[2 * i + 1];
      unsigned sum = 0;
      if (stored) {
        for (unsigned value : found->second) sum += value;
      }
      ASSERT_EQ(count, stored ? found->second.size() : 0u);
      if (!stored) {
        ASSERT_EQ(answers.words[2 * i], 0u);
      }
      ASSERT_EQ(answers.sums[i], sum);
    }
  }
}

TYPED_TEST(Views, ACallersKernelAnswersAsRetrieveForEveryKindIncludingStashedKeys) {
  // One key, whose eviction limit of 0 sends it to the stash every time; and dense tables,
  // rebuilt from other keys until a build used the stash (whether one does depends on thread
  // timing, so their stash is tried for, not required).
  const struct {
    unsigned distinct;
    float space_usage;
    bool stash_certain;
  } shapes[] = {{1, 1.25f, true}, {20000, 1.03f, false}};
  for (ORZAHashTableType kind : kKinds) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(testing::Message() << KindName(kind) << ", " << shape.distinct << " keys");
      Batch batch;
      std::vector<unsigned> queries;
      ORZATableHandle table = 0;
      unsigned stashed = 0;
      for (unsigned seed = 1; seed <= 20 && stashed == 0; ++seed) {
        batch = MakeBatch(kind, shape.distinct, seed, kind != ORZA_TABLE_COMPACTING);
        table = this->Create(kind, static_cast<unsigned>(batch.keys.size()), shape.space_usage);
        ASSERT_EQ(this->InsertQuietly(table, batch.keys, batch.values), ORZA_OK);
        queries = QueriesFor(batch, seed);
        stashed = this->CountStashed(this->ProbeTableOf(table, kind), queries);
      }
      if (shape.stash_certain) {
        ASSERT_GT(stashed, 0u) << "the key is not in the stash";
      }

      const ViewAnswers answers = this->Probe(table, kind, queries);
      EXPECT_EQ(answers.words, this->Retrieve(table, kind, queries));
      ExpectAnswersOfBatch(kind, batch, queries, answers);
    }
  }
}

TYPED_TEST(Views, AMultivalueTableBuiltFromNoPairsAnswersEveryKeyAsAbsent) {
  const Batch batch = MakeBatch(ORZA_TABLE_MULTIVALUE, 500, 7);
  const ORZATableHandle table = this->Create(ORZA_TABLE_MULTIVALUE, 2000);
  ASSERT_EQ(this->InsertQuietly(table, batch.keys, batch.values), ORZA_OK);
  ASSERT_EQ(this->InsertQuietly(table, {}, {}),
            ORZA_OK);  // the slots still hold the first build's keys
  const std::vector<unsigned> queries = QueriesFor(batch, 7);
  const ViewAnswers answers = this->Probe(table, ORZA_TABLE_MULTIVALUE, queries);
  EXPECT_EQ(answers.words, this->Retrieve(table, ORZA_TABLE_MULTIVALUE, queries));
  EXPECT_EQ(answers.words, std::vector<unsigned>(2 * queries.size(), 0u));
  EXPECT_EQ(answers.present, std::vector<unsigned>(queries.size(), 0u));
}

// A view whose bytes are all 0xAB, to see that a refusal wrote nothing.
template <class View>
View Poisoned() {
  View view;
  std::memset(static_cast<void*>(&view), 0xAB, sizeof view);
  return view;
}

template <class View>
bool StillPoisoned(const View& view) {
  const View poisoned = Poisoned<View>();
  return std::memcmp(&view, &poisoned, sizeof view) == 0;
}

TYPED_TEST(Views, GetViewRefusesWhatItCannotDescribeAndWritesNothing) {
  const ORZATableHandle basic = this->Create(ORZA_TABLE_BASIC, 100);
  const ORZATableHandle compacting = this->Create(ORZA_TABLE_COMPACTING, 100);
  const ORZATableHandle multivalue = this->Create(ORZA_TABLE_MULTIVALUE, 100);

  // Never built.
  auto basic_view = Poisoned<typename TestFixture::BasicView>();
  auto compacting_view = Poisoned<typename TestFixture::CompactingView>();
  auto multivalue_view = Poisoned<typename TestFixture::MultivalueView>();
  EXPECT_EQ(orzaHashGetView(basic, &basic_view), ORZA_ERROR_FAILED);
  EXPECT_EQ(orzaHashGetView(compacting, &compacting_view), ORZA_ERROR_FAILED);
  EXPECT_EQ(orzaHashGetView(multivalue, &multivalue_view), ORZA_ERROR_FAILED);

  // The last build failed: every attempt fails (basic: six copies of a key for five places; the
  // others: the reserved key).
  ASSERT_EQ(this->InsertQuietly(basic, std::vector<unsigned>(6, 77), {1, 2, 3, 4, 5, 6}),
            ORZA_ERROR_FAILED);
  ASSERT_EQ(this->InsertQuietly(compacting, {kAbsent}, {0}), ORZA_ERROR_FAILED);
  ASSERT_EQ(this->InsertQuietly(multivalue, {kAbsent}, {0}), ORZA_ERROR_FAILED);
  EXPECT_EQ(orzaHashGetView(basic, &basic_view), ORZA_ERROR_FAILED);
  EXPECT_EQ(orzaHashGetView(compacting, &compacting_view), ORZA_ERROR_FAILED);
  EXPECT_EQ(orzaHashGetView(multivalue, &multivalue_view), ORZA_ERROR_FAILED);

  ASSERT_EQ(this->InsertQuietly(basic, {1, 2}, {10, 20}), ORZA_OK);
  ASSERT_EQ(this->InsertQuietly(compacting, {1, 2}, {0, 0}), ORZA_OK);
  ASSERT_EQ(this->InsertQuietly(multivalue, {1, 2}, {10, 20}), ORZA_OK);
  const struct {
    ORZATableHandle table;
    ORZAHashTableType kind;
    std::size_t size;
    ORZAResult expected;
  } refusals[] = {
      // The wrong kind, or no kind at all.
      {basic, ORZA_TABLE_COMPACTING, sizeof(typename TestFixture::CompactingView),
       ORZA_ERROR_UNSUPPORTED},
      {compacting, ORZA_TABLE_BASIC, sizeof(typename TestFixture::BasicView),
       ORZA_ERROR_UNSUPPORTED},
      {multivalue, ORZA_TABLE_BASIC, sizeof(typename TestFixture::BasicView),
       ORZA_ERROR_UNSUPPORTED},
      {basic, ORZA_TABLE_INVALID, sizeof(typename TestFixture::BasicView), ORZA_ERROR_UNSUPPORTED},
      {basic, static_cast<ORZAHashTableType>(77), sizeof(typename TestFixture::BasicView),
       ORZA_ERROR_UNSUPPORTED},
      // A layout of another version of the header.
      {basic, ORZA_TABLE_BASIC, sizeof(typename TestFixture::BasicView) - 8,
       ORZA_ERROR_INVALID_ARGUMENT},
      {basic, ORZA_TABLE_BASIC, sizeof(typename TestFixture::BasicView) + 8,
       ORZA_ERROR_INVALID_ARGUMENT},
      {basic, ORZA_TABLE_BASIC, 0, ORZA_ERROR_INVALID_ARGUMENT},
      {multivalue, ORZA_TABLE_MULTIVALUE, sizeof(typename TestFixture::BasicView),
       ORZA_ERROR_INVALID_ARGUMENT},
      // No table.
      {0, ORZA_TABLE_BASIC, sizeof(typename TestFixture::BasicView), ORZA_ERROR_INVALID_HANDLE},
      {0xDEADu, ORZA_TABLE_BASIC, sizeof(typename TestFixture::BasicView),
       ORZA_ERROR_INVALID_HANDLE},
  };
  for (const auto& refusal : refusals) {
    auto view = Poisoned<typename TestFixture::MultivalueView>();  // room for every size above
    EXPECT_EQ(this->GetView(refusal.table, refusal.kind, &view, refusal.size), refusal.expected)
        << KindName(refusal.kind) << " view of " << refusal.size << " bytes";
    EXPECT_TRUE(StillPoisoned(view));
  }
  EXPECT_EQ(
      this->GetView(basic, ORZA_TABLE_BASIC, nullptr, sizeof(typename TestFixture::BasicView)),
      ORZA_ERROR_INVALID_HANDLE);

  EXPECT_EQ(orzaHashGetView(basic, &basic_view), ORZA_OK);
  EXPECT_EQ(orzaHashGetView(compacting, &compacting_view), ORZA_OK);
  EXPECT_EQ(orzaHashGetView(multivalue, &multivalue_view), ORZA_OK);
  EXPECT_EQ(multivalue_view.value_count, 2u);
}

// A built table of the other key width has no view of this width, and its own view still works.
TYPED_TEST(Views, ATableOfTheOtherWidthHasNoViewOfThisWidth) {
  using Other = std::conditional_t<sizeof(TypeParam) == 4, unsigned long long, unsigned>;
  const ORZAHashTableConfig config{ORZA_TABLE_BASIC, 10, 1.25f};
  ORZATableHandle table = 0;
  ASSERT_EQ(orza_test::KeyFamily<Other>::Create(this->library_, &table, &config), ORZA_OK);
  this->tables_.push_back(table);
  DeviceBuffer<Other> keys(std::vector<Other>{1, 2});
  DeviceBuffer<unsigned> values(std::vector<unsigned>{10, 20});
  testing::internal::CaptureStdout();
  const ORZAResult inserted =
      orza_test::KeyFamily<Other>::Insert(table, keys.get(), values.get(), 2);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(inserted, ORZA_OK);
  auto view = Poisoned<typename TestFixture::BasicView>();
  EXPECT_EQ(orzaHashGetView(table, &view), ORZA_ERROR_UNSUPPORTED);
  EXPECT_TRUE(StillPoisoned(view));
  ORZAHashBasicViewOf<Other> own;
  ASSERT_EQ(orzaHashGetView(table, &own), ORZA_OK);
  EXPECT_EQ(this->CheckView(ORZA_TABLE_BASIC, &own, sizeof own), ORZA_ERROR_UNSUPPORTED);
  EXPECT_EQ(orzaHashCheckView(own), ORZA_OK);
}

TYPED_TEST(Views, AViewIsRefusedOnceItsTableIsBuiltAgainOrDestroyed) {
  // Per kind: a batch that builds, and one whose insert fails.
  const struct {
    ORZAHashTableType kind;
    std::vector<unsigned> failing_keys;
  } cases[] = {{ORZA_TABLE_BASIC, std::vector<unsigned>(6, 77)},
               {ORZA_TABLE_COMPACTING, {kAbsent}},
               {ORZA_TABLE_MULTIVALUE, {kAbsent}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(KindName(c.kind));
    const ORZATableHandle table = this->Create(c.kind, 100);
    typename TestFixture::MultivalueView first{}, second{}, third{};
    const std::size_t size = c.kind == ORZA_TABLE_MULTIVALUE
                                 ? sizeof(typename TestFixture::MultivalueView)
                                 : sizeof(typename TestFixture::BasicView);
    ASSERT_EQ(this->InsertQuietly(table, {1, 2, 3}, {10, 20, 30}), ORZA_OK);
    ASSERT_EQ(this->GetView(table, c.kind, &first, size), ORZA_OK);
    EXPECT_EQ(this->CheckView(c.kind, &first, size), ORZA_OK);

    // Built again, successfully: the old view is refused, a new one is valid.
    ASSERT_EQ(this->InsertQuietly(table, {4, 5}, {40, 50}), ORZA_OK);
    EXPECT_EQ(this->CheckView(c.kind, &first, size), ORZA_ERROR_INVALID_HANDLE);
    ASSERT_EQ(this->GetView(table, c.kind, &second, size), ORZA_OK);
    EXPECT_EQ(this->CheckView(c.kind, &second, size), ORZA_OK);
    EXPECT_NE(std::memcmp(&first, &second, size), 0) << "the same build number";

    // An insert that fails also ends the views, and no new one is handed out.
    const std::vector<unsigned> failing_values(c.failing_keys.size(), 0);
    ASSERT_EQ(this->InsertQuietly(table, c.failing_keys, failing_values), ORZA_ERROR_FAILED);
    EXPECT_EQ(this->CheckView(c.kind, &second, size), ORZA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(this->GetView(table, c.kind, &third, size), ORZA_ERROR_FAILED);

    ASSERT_EQ(this->InsertQuietly(table, {6}, {60}), ORZA_OK);
    ASSERT_EQ(this->GetView(table, c.kind, &third, size), ORZA_OK);
    // The check reads the kind and size it is given, like orzaHashGetView.
    EXPECT_EQ(this->CheckView(c.kind, &third, size - 8), ORZA_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(this->CheckView(ORZA_TABLE_INVALID, &third, size), ORZA_ERROR_UNSUPPORTED);
    EXPECT_EQ(this->CheckView(c.kind, nullptr, size), ORZA_ERROR_INVALID_HANDLE);
    ASSERT_EQ(orzaDestroyHashTable(this->library_, table), ORZA_OK);
    EXPECT_EQ(this->CheckView(c.kind, &third, size), ORZA_ERROR_INVALID_HANDLE);
  }
  // A basic view checked as a compacting one (the same size) is of the wrong kind.
  const ORZATableHandle basic = this->Create(ORZA_TABLE_BASIC, 10);
  ASSERT_EQ(this->InsertQuietly(basic, {1}, {2}), ORZA_OK);
  typename TestFixture::BasicView view;
  ASSERT_EQ(orzaHashGetView(basic, &view), ORZA_OK);
  EXPECT_EQ(orzaHashCheckView(view), ORZA_OK);
  EXPECT_EQ(this->CheckView(ORZA_TABLE_COMPACTING, &view, sizeof view), ORZA_ERROR_UNSUPPORTED);
}

template <class Key>
class StreamOrderedRetrieve : public Views<Key> {};
TYPED_TEST_SUITE(StreamOrderedRetrieve, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

TYPED_TEST(StreamOrderedRetrieve, LookupsOnTwoStreamsAnswerAsTheBlockingCall) {
  cudaStream_t streams[2];
  ASSERT_EQ(cudaStreamCreate(&streams[0]), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&streams[1]), cudaSuccess);
  for (ORZAHashTableType kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    const Batch batch = MakeBatch(kind, 30000, 11);
    const ORZATableHandle table = this->Create(kind, static_cast<unsigned>(batch.keys.size()));
    ASSERT_EQ(this->InsertQuietly(table, batch.keys, batch.values), ORZA_OK);
    const std::vector<unsigned> queries = QueriesFor(batch, 11);
    const std::vector<unsigned> expected = this->Retrieve(table, kind, queries);
    const auto n = static_cast<unsigned>(queries.size());
    const unsigned half = n / 2, words = static_cast<unsigned>(ResultWords(kind));

    // Each stream answers its half; the default stream takes the call as well.
    for (cudaStream_t second : {streams[1], cudaStream_t{}}) {
      DeviceBuffer<TypeParam> device_queries(KeysOfWidth<TypeParam>(queries));
      DeviceBuffer<unsigned> results(n * words);
      ASSERT_EQ(TestFixture::Family::RetrieveAsync(table, device_queries.get(), results.get(), half,
                                                   streams[0]),
                ORZA_OK);
      ASSERT_EQ(TestFixture::Family::RetrieveAsync(table, device_queries.get() + half,
                                                   results.get() + std::size_t{half} * words,
                                                   n - half, second),
                ORZA_OK);
      ASSERT_EQ(cudaStreamSynchronize(streams[0]), cudaSuccess);
      ASSERT_EQ(cudaStreamSynchronize(second), cudaSuccess);
      EXPECT_EQ(results.Read(), expected);
    }

    // Keys copied in on one stream, looked up on the other once an event says they are there,
    // and the answers copied out on that stream.
    cudaEvent_t copied;
    ASSERT_EQ(cudaEventCreate(&copied), cudaSuccess);
    const std::vector<TypeParam> keys = KeysOfWidth<TypeParam>(queries);
    DeviceBuffer<TypeParam> device_queries(n);
    DeviceBuffer<unsigned> results(n * words);
    std::vector<unsigned> answers(n * words, 0);
    ASSERT_EQ(cudaMemcpyAsync(device_queries.get(), keys.data(), n * sizeof(TypeParam),
                              cudaMemcpyHostToDevice, streams[0]),
              cudaSuccess);
    ASSERT_EQ(cudaEventRecord(copied, streams[0]), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(streams[1], copied, 0), cudaSuccess);
    ASSERT_EQ(TestFixture::Family::RetrieveAsync(table, device_queries.get(), results.get(), n,
                                                 streams[1]),
              ORZA_OK);
    ASSERT_EQ(cudaMemcpyAsync(answers.data(), results.get(), answers.size() * sizeof(unsigned),
                              cudaMemcpyDeviceToHost, streams[1]),
              cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(streams[1]), cudaSuccess);
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(cudaEventDestroy(copied), cudaSuccess);

    // A caller's kernel on a stream.
    EXPECT_EQ(this->Probe(table, kind, queries, streams[1]).words, expected);

    // Destroying the table waits for the lookups queued before it.
    DeviceBuffer<unsigned> last_results(n * words);
    ASSERT_EQ(TestFixture::Family::RetrieveAsync(table, device_queries.get(), last_results.get(), n,
                                                 streams[0]),
              ORZA_OK);
    ASSERT_EQ(orzaDestroyHashTable(this->library_, table), ORZA_OK);
    ASSERT_EQ(cudaStreamSynchronize(streams[0]), cudaSuccess);
    EXPECT_EQ(last_results.Read(), expected);
  }
  EXPECT_EQ(cudaStreamDestroy(streams[0]), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(streams[1]), cudaSuccess);
}

TYPED_TEST(StreamOrderedRetrieve, RefusesWhatTheBlockingCallRefuses) {
  DeviceBuffer<TypeParam> queries(4);
  DeviceBuffer<unsigned> results(8);
  EXPECT_EQ(TestFixture::Family::RetrieveAsync(0, queries.get(), results.get(), 4, nullptr),
            ORZA_ERROR_INVALID_HANDLE);
  const ORZATableHandle table = this->Create(ORZA_TABLE_BASIC, 10);
  ASSERT_EQ(orzaDestroyHashTable(this->library_, table), ORZA_OK);
  EXPECT_EQ(TestFixture::Family::RetrieveAsync(table, queries.get(), results.get(), 4, nullptr),
            ORZA_ERROR_INVALID_HANDLE);
}

#if !ORZA_BACKEND_CUDA
// A stream that is not live (destroyed, or a handle no stream ever had) is refused before
// anything is queued; the process goes on and the table still answers.
TYPED_TEST(StreamOrderedRetrieve, RefusesAStreamThatIsNotLive) {
  cudaStream_t destroyed = nullptr;
  ASSERT_EQ(cudaStreamCreate(&destroyed), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(destroyed), cudaSuccess);
  const ORZATableHandle table = this->Create(ORZA_TABLE_BASIC, 10);
  ASSERT_EQ(this->InsertQuietly(table, {1, 2}, {10, 20}), ORZA_OK);
  DeviceBuffer<TypeParam> queries(KeysOfWidth<TypeParam>({1, 2}));
  DeviceBuffer<unsigned> results(2);
  for (cudaStream_t stream : {destroyed, reinterpret_cast<cudaStream_t>(std::uintptr_t{0x1000})}) {
    EXPECT_EQ(TestFixture::Family::RetrieveAsync(table, queries.get(), results.get(), 2, stream),
              ORZA_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  ASSERT_EQ(TestFixture::Family::RetrieveAsync(table, queries.get(), results.get(), 2, nullptr),
            ORZA_OK);
  ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  EXPECT_EQ(results.Read(), (std::vector<unsigned>{10, 20}));
  ASSERT_EQ(orzaDestroyHashTable(this->library_, table), ORZA_OK);
}
#endif

}  // namespace
