// A table made through the public interface, for the reliability suites: creation by kind,
// inserts and lookups from host vectors, and whether a kind is offered at all.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "differential_flow.h"
#include "key_batches.h"
#include "orza_hash.h"
#include "orza_support/table_handle.h"
#include "reference_checks.h"

namespace orza_reliability {

std::string KindName(ORZAHashTableType kind);

// False when orzaHashTable answers ORZA_ERROR_UNSUPPORTED for `kind` on `library`'s device.
bool KindOffered(ORZALibraryHandle library, ORZAHashTableType kind);

// Ends the current test as skipped, saying why, unless `kind` is offered.
#define ORZA_SKIP_UNLESS_OFFERED(library, kind)                                          \
  do {                                                                                   \
    if (!::orza_reliability::KindOffered((library), (kind))) {                           \
      GTEST_SKIP() << ::orza_reliability::KindName(kind)                                 \
                   << " is not offered by this build: orzaHashTable answers "            \
                      "ORZA_ERROR_UNSUPPORTED for it, so its cases wait until it lands"; \
    }                                                                                    \
  } while (0)

// Runs the tests of a suite parameterised by ORZAHashTableType for every kind, each named after
// its kind (BASIC, COMPACTING, MULTIVALUE).
#define ORZA_INSTANTIATE_FOR_EVERY_KIND(suite)                                         \
  INSTANTIATE_TEST_SUITE_P(                                                            \
      AllKinds, suite,                                                                 \
      testing::Values(ORZA_TABLE_BASIC, ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE), \
      [](const testing::TestParamInfo<ORZAHashTableType>& param_info) {                \
        return ::orza_reliability::KindName(param_info.param).substr(11);              \
      })

// The answers of the table `handle` of `kind` to `queries` (and, for multivalue tables, its value
// array), through orzaHashRetrieve and the multivalue getters.
Answers LookupThroughInterface(ORZATableHandle handle, ORZAHashTableType kind,
                               const std::vector<unsigned>& queries);

class ApiTable : public TableUnderTest {
 public:
  ApiTable(ORZALibraryHandle library, ORZAHashTableType kind, unsigned entry_count,
           float space_usage);
  ~ApiTable() override;
  ApiTable(const ApiTable&) = delete;
  ApiTable& operator=(const ApiTable&) = delete;

  ORZAResult created() const { return created_; }
  ORZATableHandle handle() const { return table_.get(); }
  ORZAHashTableType kind() const { return kind_; }
  unsigned entry_count() const { return entry_count_; }

  ORZAResult Insert(const Batch& batch) override;
  ORZAResult InsertKeys(const std::vector<unsigned>& keys, const std::vector<unsigned>& values);
  // The kind's answers to `queries` (and, for multivalue tables, the value array).
  Answers Lookup(const std::vector<unsigned>& queries) override;
  // Checks the answers to every key of `batch` and to `absent` keys against the batch.
  testing::AssertionResult HoldsExactly(const Batch& batch, const std::vector<unsigned>& absent,
                                        std::uint32_t seed);

 private:
  ORZAHashTableType kind_;
  unsigned entry_count_;
  orza_support::TableHandle table_;
  ORZAResult created_;
};

}  // namespace orza_reliability
