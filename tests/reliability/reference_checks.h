// What "nothing lost" means for each kind of table, checked against std::unordered_map and
// std::unordered_multimap references built from the batch that was inserted.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "key_batches.h"
#include "orza_hash.h"
#include "orza_runtime.h"

namespace orza_reliability {

// A table's answers to a list of queries. Basic and compacting tables fill `words`; multivalue
// tables fill `runs` and hand out their value array in `values` (value_count words).
struct Answers {
  std::vector<unsigned> words;
  std::vector<uint2> runs;
  std::vector<unsigned> values;
};

// Basic: every stored key answers one of the values it was inserted with; every other query
// answers ORZA_HASH_KEY_NOT_FOUND.
testing::AssertionResult BasicAnswersMatch(const Batch& batch, const std::vector<unsigned>& queries,
                                           const std::vector<unsigned>& answers);

// Compacting: the distinct keys' answers are exactly 0..U-1, one index per key and the same for
// every query of it; every other query answers ORZA_HASH_KEY_NOT_FOUND. Every distinct key of the
// batch must be among the queries.
testing::AssertionResult CompactingAnswersMatch(const Batch& batch,
                                                const std::vector<unsigned>& queries,
                                                const std::vector<unsigned>& answers);

// Multivalue: each stored key's run holds exactly its values (as a multiset), the runs of the
// distinct keys tile the value array, which holds every inserted value; every other query
// answers (0, 0). Every distinct key of the batch must be among the queries.
testing::AssertionResult MultivalueAnswersMatch(const Batch& batch,
                                                const std::vector<unsigned>& queries,
                                                const std::vector<uint2>& runs,
                                                const std::vector<unsigned>& values);

// The check of `kind`.
testing::AssertionResult AnswersMatch(ORZAHashTableType kind, const Batch& batch,
                                      const std::vector<unsigned>& queries, const Answers& answers);

}  // namespace orza_reliability
