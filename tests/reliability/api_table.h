// A table made through the public interface, for the reliability suites: creation by kind and key
// width, inserts and lookups from host vectors, and whether a kind is offered at all. The suites
// are written with 32-bit keys; a table of 64-bit keys goes through the orzaHash64 functions with
// the keys that stand for them (KeyOfWidth in support/key_family.h), which is one to one, keeps
// the reserved key reserved, and leaves the references of the 32-bit keys valid.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "differential_flow.h"
#include "key_batches.h"
#include "orza_hash.h"
#include "orza_support/table_handle.h"
#include "reference_checks.h"
#include "support/device_buffer.h"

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

// A key width's name in case names: "" for 32 bits (the names the cases always had), "_Keys64".
std::string KeyWidthSuffix(unsigned key_bits);

// A kind and a key width, for suites parameterised by both; named BASIC, BASIC_Keys64, ...
struct KindOfWidth {
  ORZAHashTableType kind;
  unsigned key_bits;
};
std::string KindOfWidthName(const KindOfWidth& c);
void PrintTo(const KindOfWidth& c, std::ostream* out);

// Runs the tests of a suite parameterised by KindOfWidth for every kind at both key widths.
#define ORZA_INSTANTIATE_FOR_EVERY_KIND_AND_WIDTH(suite)                              \
  INSTANTIATE_TEST_SUITE_P(                                                           \
      AllKinds, suite,                                                                \
      testing::Values(::orza_reliability::KindOfWidth{ORZA_TABLE_BASIC, 32},          \
                      ::orza_reliability::KindOfWidth{ORZA_TABLE_COMPACTING, 32},     \
                      ::orza_reliability::KindOfWidth{ORZA_TABLE_MULTIVALUE, 32},     \
                      ::orza_reliability::KindOfWidth{ORZA_TABLE_BASIC, 64},          \
                      ::orza_reliability::KindOfWidth{ORZA_TABLE_COMPACTING, 64},     \
                      ::orza_reliability::KindOfWidth{ORZA_TABLE_MULTIVALUE, 64}),    \
      [](const testing::TestParamInfo<::orza_reliability::KindOfWidth>& param_info) { \
        return ::orza_reliability::KindOfWidthName(param_info.param);                 \
      })

// Keys of a width (32 or 64 bits) in device memory, made from the 32-bit keys that stand for them.
class DeviceKeys {
 public:
  DeviceKeys(const std::vector<unsigned>& keys, unsigned key_bits);
  const void* get() const;

 private:
  unsigned key_bits_;
  orza_test::DeviceBuffer<unsigned> narrow_;
  orza_test::DeviceBuffer<unsigned long long> wide_;
};

// orzaHashInsert and orzaHashRetrieve, or their orzaHash64 counterparts for 64-bit keys.
ORZAResult InsertOfWidth(ORZATableHandle handle, unsigned key_bits, const void* keys,
                         const unsigned* values, unsigned count);
ORZAResult RetrieveOfWidth(ORZATableHandle handle, unsigned key_bits, const void* keys,
                           void* results, unsigned count);

// The answers of the table `handle` of `kind` to `queries` (and, for multivalue tables, its value
// array), through orzaHashRetrieve (orzaHash64Retrieve) and the multivalue getters.
Answers LookupThroughInterface(ORZATableHandle handle, ORZAHashTableType kind,
                               const std::vector<unsigned>& queries, unsigned key_bits = 32);
// The same for `count` queries of `key_bits` already in device memory.
Answers LookupDeviceKeys(ORZATableHandle handle, ORZAHashTableType kind, const void* queries,
                         unsigned count, unsigned key_bits);

class ApiTable : public TableUnderTest {
 public:
  // A table of 32-bit keys (orzaHashTable), or of 64-bit keys (orzaHash64Table).
  ApiTable(ORZALibraryHandle library, ORZAHashTableType kind, unsigned entry_count,
           float space_usage, unsigned key_bits = 32);
  ~ApiTable() override;
  ApiTable(const ApiTable&) = delete;
  ApiTable& operator=(const ApiTable&) = delete;

  ORZAResult created() const { return created_; }
  ORZATableHandle handle() const { return table_; }
  unsigned key_bits() const { return key_bits_; }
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
  unsigned key_bits_;
  ORZALibraryHandle library_;
  ORZATableHandle table_ = 0;
  ORZAResult created_;
};

}  // namespace orza_reliability
