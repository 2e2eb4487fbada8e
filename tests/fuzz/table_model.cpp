/*
 * Checks a table's answers against the model the fuzzer keeps for it and aborts the process at the
 * first disagreement. CheckLookups sends the stored keys and the caller's extra keys through the
 * interface in one batch, then lets the model's state pick the check: a full comparison while it
 * is exact, CheckPartialBasic after a failed build of a basic table. CheckGetters probes the two
 * multivalue getters on their own. Both report through Require, which hands a failed condition to
 * Violation.
 */
#include "table_model.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "api_table.h"
#include "reference_checks.h"

namespace orza_fuzz {

using orza_reliability::Answers;
using orza_reliability::AnswersMatch;
using orza_reliability::LookupThroughInterface;

void Violation(const std::string& what) {
  std::fprintf(stderr, "orza fuzz violation: %s\n", what.c_str());
  // abort need not flush open streams, so the message is pushed out before it.
  std::fflush(stderr);
  std::abort();
}

// Callers build `what` before the call even when the condition holds, so the message must be
// computable in the good case too.
void Require(bool condition, const std::string& what) {
  if (!condition) Violation(what);
}

namespace {

// After a failed build: a basic table may still hold any pair of that build's batch (its last
// attempt's partial content); every other answer is a miss.
void CheckPartialBasic(const ModelTable& table, const std::vector<unsigned>& queries,
                       const Answers& answers) {
  // One key may come with several values, so a multimap keeps them all: with (5, 1) and (5, 2) in
  // the batch, key 5 may answer 1 or 2 but not 3.
  std::unordered_multimap<unsigned, unsigned> batch;
  for (std::size_t i = 0; i < table.contents.keys.size(); ++i) {
    batch.emplace(table.contents.keys[i], table.contents.values[i]);
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (answers.words[i] == ORZA_HASH_KEY_NOT_FOUND) continue;
    const auto [first, last] = batch.equal_range(queries[i]);
    bool found = false;
    for (auto pair = first; pair != last; ++pair) found |= pair->second == answers.words[i];
    Require(found, "after a failed build, key " + std::to_string(queries[i]) + " answered " +
                       std::to_string(answers.words[i]) + ", which its batch never paired it with");
  }
}

}  // namespace

void CheckLookups(const ModelTable& table, const std::vector<unsigned>& extra_queries) {
  // Every stored key, then the extra ones.
  std::vector<unsigned> queries = table.contents.keys;
  queries.insert(queries.end(), extra_queries.begin(), extra_queries.end());
  const Answers answers = LookupThroughInterface(table.handle, table.kind, queries);
  // Before the first build `contents` is empty, so this branch then demands a miss for each extra
  // query.
  if (table.exact) {
    const testing::AssertionResult match =
        AnswersMatch(table.kind, table.contents, queries, answers);
    Require(static_cast<bool>(match),
            orza_reliability::KindName(table.kind) + " lookups: " + match.message());
    return;
  }
  if (table.kind == ORZA_TABLE_BASIC) CheckPartialBasic(table, queries, answers);
  // The other kinds answer nothing they were not given; beyond not crashing, a failed build
  // promises nothing until the next successful one.
}

void CheckGetters(const ModelTable& table) {
  // Recognisable start values: comparing with them below shows whether a refused getter touched
  // its outputs.
  unsigned size = 0xABCDu;
  unsigned marker = 0;
  unsigned* values = &marker;
  const ORZAResult size_result = orzaMultivalueHashGetValuesSize(table.handle, &size);
  const ORZAResult values_result = orzaMultivalueHashGetAllValues(table.handle, &values);
  Require(orzaMultivalueHashGetValuesSize(table.handle, nullptr) != ORZA_OK,
          "a null size output was accepted");
  Require(orzaMultivalueHashGetAllValues(table.handle, nullptr) != ORZA_OK,
          "a null value-array output was accepted");
  if (table.kind != ORZA_TABLE_MULTIVALUE) {
    Require(size_result == ORZA_ERROR_UNSUPPORTED && values_result == ORZA_ERROR_UNSUPPORTED,
            "multivalue getters on another kind were not refused");
    Require(size == 0xABCDu && values == &marker, "a refused getter wrote its output");
    return;
  }
  Require(size_result == ORZA_OK && values_result == ORZA_OK, "multivalue getters refused");
  // After a failed build `contents` is the failed batch, so its size says nothing about the count.
  if (table.exact) {
    Require(size == table.contents.values.size(), "value count " + std::to_string(size) +
                                                      ", expected " +
                                                      std::to_string(table.contents.values.size()));
  }
  Require(size == 0 || values != nullptr,
          "a value array of " + std::to_string(size) + " values at a null address");
}

}  // namespace orza_fuzz
