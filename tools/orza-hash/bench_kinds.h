// What `orza-hash bench` needs to know of each table kind: how to make one, how its lookup is
// called and answers, and how that lookup walks a key's probe path. The bench gives every key
// once, so a multivalue table holds one value per key and a compacting table's indices are a
// permutation of 0..n-1.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "hash_table/hash_table.h"
#include "table_analysis.h"

namespace orza_tool {

// What the timed queries expect: for query i, the position of its key among the stored `keys`,
// or kAbsent; the stored keys' values are `values`.
struct ExpectedAnswers {
  static constexpr unsigned kAbsent = 0xFFFFFFFFu;
  const std::vector<unsigned>& key_index;
  const std::vector<unsigned>& keys;
  const std::vector<unsigned>& values;
};

struct BenchKind {
  const char* name;
  ProbeRule rule;
  // A new table that calls the primitives library through `library` where it needs it.
  std::unique_ptr<Kesto::CuckooHashing::HashTable> (*make)(ORZALibraryHandle library);
  unsigned result_bytes;  // per query
  void (*lookup)(Kesto::CuckooHashing::HashTable& table, unsigned count, const unsigned* queries,
                 void* results);
  // Answers of the built `table` that are wrong for the expected key; `results` holds one
  // answer of result_bytes per query.
  unsigned long long (*wrong_answers)(const Kesto::CuckooHashing::HashTable& table,
                                      const std::vector<unsigned char>& results,
                                      const ExpectedAnswers& expected);
};

std::span<const BenchKind> BenchKinds();
const BenchKind* FindBenchKind(std::string_view name);

}  // namespace orza_tool
