/*
 * Describes each table kind by what a benchmark needs to run and check it: its probe rule, a
 * factory, the size of one answer, a retrieval function and a function that counts wrong answers.
 * Retrieval writes raw answers of that size, and the checker reads them back from a byte vector.
 * The entries of one row belong together, since their casts to a derived table hold only for a
 * table made by that row's factory.
 */
#include "bench_kinds.h"

#include <cstring>

#include "device_array.h"
#include "hash_compacting/compacting_hash_table.h"
#include "hash_multivalue/multivalue_hash_table.h"
#include "orza_hash.h"

namespace orza_tool {

namespace KC = Kesto::CuckooHashing;

namespace {

template <class Answer>
std::vector<Answer> Answers(const std::vector<unsigned char>& bytes) {
  // Copying avoids reading the byte buffer through a pointer of another type. Sixteen bytes give
  // two uint2 answers, and a tail shorter than one answer is dropped.
  std::vector<Answer> answers(bytes.size() / sizeof(Answer));
  std::memcpy(answers.data(), bytes.data(), answers.size() * sizeof(Answer));
  return answers;
}

template <class Table>
std::unique_ptr<KC::HashTable> Make(ORZALibraryHandle library) {
  auto table = std::make_unique<Table>();
  table->library_handle = library;
  return table;
}

void RetrieveValues(KC::HashTable& table, unsigned count, const unsigned* queries, void* results) {
  table.Retrieve(count, queries, static_cast<unsigned*>(results));
}

// The stored value, or ORZA_HASH_KEY_NOT_FOUND.
unsigned long long WrongValues(const KC::HashTable&, const std::vector<unsigned char>& results,
                               const ExpectedAnswers& expected) {
  const std::vector<unsigned> answers = Answers<unsigned>(results);
  unsigned long long wrong = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Query i asks for the key at this index of the expected keys and values, or for a key that
    // was not stored. There must be an entry for every answer.
    const unsigned index = expected.key_index[i];
    wrong += answers[i] !=
             (index == ExpectedAnswers::kAbsent ? ORZA_HASH_KEY_NOT_FOUND : expected.values[index]);
  }
  return wrong;
}

// The index of the queried key in the table's list of distinct keys, or
// ORZA_HASH_KEY_NOT_FOUND for an absent key.
unsigned long long WrongIndices(const KC::HashTable& table,
                                const std::vector<unsigned char>& results,
                                const ExpectedAnswers& expected) {
  const auto& compacting = static_cast<const KC::CompactingHashTable&>(table);
  // The answers are positions in the table's own list, whose order is not known beforehand, so the
  // list is fetched and the key at each position is compared.
  std::vector<unsigned> distinct(compacting.distinct_key_count);
  CheckCuda(cudaMemcpy(distinct.data(), compacting.distinct_keys,
                       sizeof(unsigned) * distinct.size(), cudaMemcpyDeviceToHost),
            "copy of the distinct keys");
  const std::vector<unsigned> answers = Answers<unsigned>(results);
  unsigned long long wrong = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const unsigned index = expected.key_index[i];
    if (index == ExpectedAnswers::kAbsent) {
      wrong += answers[i] != ORZA_HASH_KEY_NOT_FOUND;
    } else {
      // The range test comes first and guards the read: with 3 distinct keys, answer 7 counts as
      // wrong without touching distinct[7].
      wrong += answers[i] >= distinct.size() || distinct[answers[i]] != expected.keys[index];
    }
  }
  return wrong;
}

void RetrieveRecords(KC::HashTable& table, unsigned count, const unsigned* queries, void* results) {
  static_cast<KC::MultivalueHashTable&>(table).RetrieveMulti(count, queries,
                                                             static_cast<uint2*>(results));
}

// A record (first, 1) whose one value is the key's, or (0, 0) for an absent key.
unsigned long long WrongRecords(const KC::HashTable& table,
                                const std::vector<unsigned char>& results,
                                const ExpectedAnswers& expected) {
  const auto& multivalue = static_cast<const KC::MultivalueHashTable&>(table);
  std::vector<unsigned> grouped(multivalue.value_count);
  CheckCuda(cudaMemcpy(grouped.data(), multivalue.grouped_values, sizeof(unsigned) * grouped.size(),
                       cudaMemcpyDeviceToHost),
            "copy of the grouped values");
  const std::vector<uint2> answers = Answers<uint2>(results);
  unsigned long long wrong = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const unsigned index = expected.key_index[i];
    const uint2 record = answers[i];
    if (index == ExpectedAnswers::kAbsent) {
      // Counts one wrong answer per record, even when both fields are nonzero.
      wrong += record.x != 0 || record.y != 0;
    } else {
      // Record (4, 1) is right when grouped[4] is the key's value. As above, the position is
      // checked before it is used.
      wrong += record.y != 1 || record.x >= grouped.size() ||
               grouped[record.x] != expected.values[index];
    }
  }
  return wrong;
}

// Static storage keeps the span and the pointers handed out below valid for the whole run.
// Compacting shares RetrieveValues because its answer is also one unsigned, though it means an
// index and so needs its own checker.
constexpr BenchKind kKinds[] = {
    {"basic", ProbeRule::kStopAtEmpty, Make<KC::HashTable>, sizeof(unsigned), RetrieveValues,
     WrongValues},
    {"compacting", ProbeRule::kReadPastEmpty, Make<KC::CompactingHashTable>, sizeof(unsigned),
     RetrieveValues, WrongIndices},
    {"multivalue", ProbeRule::kStopAtEmpty, Make<KC::MultivalueHashTable>, sizeof(uint2),
     RetrieveRecords, WrongRecords},
};

}  // namespace

std::span<const BenchKind> BenchKinds() {
  return kKinds;
}

// Names must match exactly, including case; an unknown name gives nullptr, which the caller has to
// test.
const BenchKind* FindBenchKind(std::string_view name) {
  for (const BenchKind& kind : kKinds) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

}  // namespace orza_tool
