// What the fuzzer expects of the tables it made: for each live handle, its kind and what a
// lookup may answer. Every check aborts the process with a message on a violation, so that
// libFuzzer keeps the input that caused it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "key_batches.h"
#include "orza_hash.h"

namespace orza_fuzz {

[[noreturn]] void Violation(const std::string& what);
void Require(bool condition, const std::string& what);

struct ModelTable {
  ORZATableHandle handle = 0;
  ORZAHashTableType kind = ORZA_TABLE_BASIC;
  unsigned entry_count = 0;
  // Exact: lookups answer exactly `contents` (empty before the first build). Otherwise the last
  // build failed and lookups may answer only what `contents` (its batch) holds, or miss.
  bool exact = true;
  orza_reliability::Batch contents;
  // Made for a library instance that has since been destroyed.
  bool orphaned = false;
};

// Looks `queries` up in `table` through the interface and checks every answer against the model.
void CheckLookups(const ModelTable& table, const std::vector<unsigned>& queries);

// Checks the multivalue getters of `table` (or their refusal for the other kinds).
void CheckGetters(const ModelTable& table);

}  // namespace orza_fuzz
