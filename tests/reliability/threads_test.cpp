// The exported functions from several threads at once: each thread with tables of its own, made
// and destroyed while the others work, and one table shared by threads that build it and look
// it up. Calls on one table are serialised, so every lookup sees one whole build and the table
// ends up holding exactly one of the batches. For tables of both key widths. The CI runs these
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api_table.h"
#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"

namespace orza_reliability {
namespace {

using orza_test::DeviceBuffer;

constexpr unsigned kThreads = 4;
#if ORZA_RELIABILITY_SANITIZED
constexpr unsigned kKeysPerBatch = 600;
constexpr unsigned kRounds = 6;
#else
constexpr unsigned kKeysPerBatch = 3000;
constexpr unsigned kRounds = 12;
#endif

// One batch per thread, with keys that no other batch has. Compacting and multivalue tables get
// each key twice.
std::vector<Batch> DisjointBatches(ORZAHashTableType kind, std::uint32_t seed) {
  const unsigned copies = kind == ORZA_TABLE_BASIC ? 1 : 2;
  const Batch all = MakeBatch(KeyPattern::kRandom, kKeysPerBatch * kThreads, 1, seed);
  std::vector<Batch> batches(kThreads);
  for (unsigned t = 0; t < kThreads; ++t) {
    for (unsigned i = 0; i < kKeysPerBatch * copies; ++i) {
      const unsigned source = t * kKeysPerBatch + i % kKeysPerBatch;
      batches[t].keys.push_back(all.keys[source]);
      batches[t].values.push_back(all.values[source] + i / kKeysPerBatch);
    }
  }
  return batches;
}

class Threads : public testing::TestWithParam<KindOfWidth> {
 protected:
  void SetUp() override {
    ASSERT_EQ(orzaCreate(&library_), ORZA_OK);
    kind_ = GetParam().kind;
    key_bits_ = GetParam().key_bits;
  }
  void TearDown() override { EXPECT_EQ(orzaDestroy(library_), ORZA_OK); }

  ORZALibraryHandle library_ = 0;
  ORZAHashTableType kind_ = ORZA_TABLE_BASIC;
  unsigned key_bits_ = 32;
};

TEST_P(Threads, SeparateTablesOnSeparateThreads) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  const std::vector<Batch> batches = DisjointBatches(kind_, 501);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Batch& batch = batches[t];
      // Tables are made and destroyed while the other threads do the same.
      for (unsigned round = 0; round < kRounds / 2; ++round) {
        ApiTable table(library_, kind_, static_cast<unsigned>(batch.keys.size()), 1.25f, key_bits_);
        ASSERT_EQ(table.created(), ORZA_OK);
        ASSERT_EQ(table.Insert(batch), ORZA_OK);
        EXPECT_TRUE(table.HoldsExactly(batch, AbsentKeys(batch.keys, 200, 502 + t), 502 + t))
            << "thread " << t << ", round " << round;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Which batch one lookup of every key of every batch saw: the index of the only batch whose keys
// were all found, with that batch's answers, while no other key was; -1 if there is none.
int BatchSeen(ORZAHashTableType kind, const std::vector<Batch>& batches,
              const std::vector<unsigned>& queries, const std::vector<unsigned>& words,
              const std::vector<uint2>& runs) {
  std::map<unsigned, int> owner;
  std::map<unsigned, unsigned> value_of, copies_of;
  for (int b = 0; b < static_cast<int>(batches.size()); ++b) {
    for (std::size_t i = 0; i < batches[b].keys.size(); ++i) {
      owner[batches[b].keys[i]] = b;
      value_of[batches[b].keys[i]] = batches[b].values[i];
      ++copies_of[batches[b].keys[i]];
    }
  }
  auto found = [&](std::size_t q) {
    return kind == ORZA_TABLE_MULTIVALUE ? runs[q].y != 0 : words[q] != ORZA_HASH_KEY_NOT_FOUND;
  };
  int seen = -1;
  for (std::size_t q = 0; q < queries.size() && seen == -1; ++q) {
    if (found(q)) seen = owner.at(queries[q]);
  }
  for (std::size_t q = 0; q < queries.size(); ++q) {
    const unsigned key = queries[q];
    // Every key of the batch seen is found, and no key of another.
    if (found(q) != (owner.at(key) == seen)) return -1;
    if (!found(q)) continue;
    if (kind == ORZA_TABLE_BASIC && words[q] != value_of[key]) return -1;
    if (kind == ORZA_TABLE_COMPACTING && words[q] >= kKeysPerBatch) return -1;
    if (kind == ORZA_TABLE_MULTIVALUE && runs[q].y != copies_of[key]) return -1;
  }
  return seen;
}

TEST_P(Threads, OneTableSharedByBuildersAndReaders) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  const std::vector<Batch> batches = DisjointBatches(kind_, 601);
  ApiTable table(library_, kind_, static_cast<unsigned>(batches[0].keys.size()), 1.25f, key_bits_);
  ASSERT_EQ(table.created(), ORZA_OK);
  ASSERT_EQ(table.Insert(batches[0]), ORZA_OK);
  std::vector<unsigned> queries;
  for (const Batch& batch : batches) {
    for (unsigned key : batch.keys) queries.push_back(key);
  }
  std::sort(queries.begin(), queries.end());
  queries.erase(std::unique(queries.begin(), queries.end()), queries.end());
  const auto query_count = static_cast<unsigned>(queries.size());

  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const DeviceKeys keys(batches[t].keys, key_bits_), device_queries(queries, key_bits_);
      DeviceBuffer<unsigned> values(batches[t].values), words(queries.size());
      DeviceBuffer<uint2> runs(queries.size());
      for (unsigned round = 0; round < kRounds; ++round) {
        if ((round + t) % 2 == 0) {
          EXPECT_EQ(InsertOfWidth(table.handle(), key_bits_, keys.get(), values.get(),
                                  static_cast<unsigned>(batches[t].keys.size())),
                    ORZA_OK)
              << "thread " << t << ", round " << round;
          continue;
        }
        void* results = kind_ == ORZA_TABLE_MULTIVALUE ? static_cast<void*>(runs.get())
                                                       : static_cast<void*>(words.get());
        ASSERT_EQ(
            RetrieveOfWidth(table.handle(), key_bits_, device_queries.get(), results, query_count),
            ORZA_OK);
        const std::vector<unsigned> answers =
            kind_ == ORZA_TABLE_MULTIVALUE ? std::vector<unsigned>{} : words.Read();
        const std::vector<uint2> records =
            kind_ == ORZA_TABLE_MULTIVALUE ? runs.Read() : std::vector<uint2>{};
        EXPECT_NE(BatchSeen(kind_, batches, queries, answers, records), -1)
            << "thread " << t << ", round " << round << ": a lookup saw no whole build";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  unsigned held = 0;
  for (unsigned b = 0; b < kThreads; ++b) {
    std::vector<unsigned> others;
    for (unsigned o = 0; o < kThreads; ++o) {
      if (o != b) others.insert(others.end(), batches[o].keys.begin(), batches[o].keys.end());
    }
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    if (table.HoldsExactly(batches[b], others, 603)) ++held;
  }
  EXPECT_EQ(held, 1u) << "the shared table must hold exactly one of the batches built into it";
}

ORZA_INSTANTIATE_FOR_EVERY_KIND_AND_WIDTH(Threads);

}  // namespace
}  // namespace orza_reliability
