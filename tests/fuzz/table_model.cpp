/*
 * Compares what the hash table library answers with a host-side model of each table, and aborts
 * the process at the first mismatch. CheckLookups sends the stored keys plus extra queries to the
 * device through KeysOnDevice and judges the answers by the table's `exact` flag: against the full
 * contents or, for a basic table after a failed build, only against the pairs of its batch.
 * CheckGetters and CheckOtherWidthRefused look at return codes and at outputs that a refused call
 * must leave alone. The checks take the model as const, so the caller has to bring `contents` and
 * `exact` up to date after a build before calling them.
 */
#include "table_model.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api_table.h"
#include "reference_checks.h"

namespace orza_fuzz {

using orza_reliability::Answers;
using orza_reliability::AnswersMatch;
using orza_reliability::Batch;

// abort() need not flush open streams, so the message is flushed first.
void Violation(const std::string& what) {
  std::fprintf(stderr, "orza fuzz violation: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// `what` is built before the condition is tested, so the message expression must be valid to
// evaluate when the check passes too.
void Require(bool condition, const std::string& what) {
  if (!condition) Violation(what);
}

// Only the buffer of the chosen width is filled; the other stays default-constructed, and get()
// selects by the same `key_bits_`. Any width other than 64 takes the 32-bit path.
KeysOnDevice::KeysOnDevice(const std::vector<std::uint64_t>& keys, unsigned key_bits)
    : key_bits_(key_bits) {
  if (key_bits == 64) {
    // The element-wise copy is needed because std::uint64_t may be a different type from unsigned
    // long long, even where both have 64 bits.
    wide_ = orza_test::DeviceBuffer<unsigned long long>(
        std::vector<unsigned long long>(keys.begin(), keys.end()));
  } else {
    std::vector<unsigned> narrow(keys.size());
    // The cast keeps the low 32 bits: 0x100000005 is sent as 5.
    for (std::size_t i = 0; i < keys.size(); ++i) narrow[i] = static_cast<unsigned>(keys[i]);
    narrow_ = orza_test::DeviceBuffer<unsigned>(narrow);
  }
}

namespace {

// After a failed build: a basic table may still hold any pair of that build's batch (its last
// attempt's partial content); every other answer is a miss.
void CheckPartialBasic(const ModelTable& table, const std::vector<std::uint64_t>& queries,
                       const Answers& answers) {
  // A multimap, because a batch may pair one key with several values and any of them is acceptable
  // here. With (5, 10) and (5, 11) in the batch, a query for 5 may answer 10, 11 or a miss; 12
  // aborts.
  std::unordered_multimap<std::uint64_t, unsigned> batch;
  for (std::size_t i = 0; i < table.contents.keys.size(); ++i) {
    batch.emplace(table.contents.keys[i], table.contents.values[i]);
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (answers.words[i] == ORZA_HASH_KEY_NOT_FOUND) continue;
    // For a key outside the batch the range is empty, so `found` stays false and any answer other
    // than a miss is a violation.
    const auto [first, last] = batch.equal_range(queries[i]);
    bool found = false;
    for (auto pair = first; pair != last; ++pair) found |= pair->second == answers.words[i];
    Require(found, "after a failed build, key " + std::to_string(queries[i]) + " answered " +
                       std::to_string(answers.words[i]) + ", which its batch never paired it with");
  }
}

}  // namespace

void CheckLookups(const ModelTable& table, const std::vector<std::uint64_t>& extra_queries) {
  // Every stored key, then the extra ones.
  std::vector<std::uint64_t> queries = table.contents.keys;
  queries.insert(queries.end(), extra_queries.begin(), extra_queries.end());
  // A named object, so that the device buffer outlives the lookup, which receives only its
  // address.
  const KeysOnDevice device_queries(queries, table.key_bits);
  const Answers answers =
      orza_reliability::LookupDeviceKeys(table.handle, table.kind, device_queries.get(),
                                         static_cast<unsigned>(queries.size()), table.key_bits);
  if (table.exact) {
    // The reference checks compare keys only for identity: each distinct key gets a number.
    std::unordered_map<std::uint64_t, unsigned> number_of;
    const auto number = [&](std::uint64_t key) {
      // The argument size() is evaluated before emplace inserts, and emplace leaves an existing
      // entry alone, so keys 9, 4, 9 become 0, 1, 0. Stored keys and queries share this map, which
      // is what makes equal keys compare equal. It tells keys apart by all 64 bits, so the keys of
      // a 32-bit table must already be below 2^32 to agree with what the device sees.
      return number_of.emplace(key, static_cast<unsigned>(number_of.size())).first->second;
    };
    Batch numbered;
    for (std::uint64_t key : table.contents.keys) numbered.keys.push_back(number(key));
    numbered.values = table.contents.values;
    std::vector<unsigned> numbered_queries;
    for (std::uint64_t key : queries) numbered_queries.push_back(number(key));
    const testing::AssertionResult match =
        AnswersMatch(table.kind, numbered, numbered_queries, answers);
    Require(static_cast<bool>(match), orza_reliability::KindName(table.kind) + " (" +
                                          std::to_string(table.key_bits) +
                                          "-bit keys) lookups: " + match.message());
    return;
  }
  if (table.kind == ORZA_TABLE_BASIC) CheckPartialBasic(table, queries, answers);
  // The other kinds answer nothing they were not given; beyond not crashing, a failed build
  // promises nothing until the next successful one.
}

void CheckGetters(const ModelTable& table) {
  // Both outputs start with recognisable contents, so that a getter which refuses and still writes
  // is noticed below.
  unsigned size = 0xABCDu;
  unsigned marker = 0;
  unsigned* values = &marker;
  const ORZAResult size_result = orzaMultivalueHashGetValuesSize(table.handle, &size);
  const ORZAResult values_result = orzaMultivalueHashGetAllValues(table.handle, &values);
  // Null outputs are tried on every kind, and any error code is accepted.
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
  // After a failed build the model does not know how many values remain, so the count is compared
  // only for an exact table. The address check below applies either way, and an empty array may be
  // null.
  if (table.exact) {
    Require(size == table.contents.values.size(), "value count " + std::to_string(size) +
                                                      ", expected " +
                                                      std::to_string(table.contents.values.size()));
  }
  Require(size == 0 || values != nullptr,
          "a value array of " + std::to_string(size) + " values at a null address");
}

void CheckOtherWidthRefused(const ModelTable& table) {
  // Two 64-bit keys take 16 bytes, so the same buffer can also be read as two 32-bit keys or
  // values in the calls below. The results start as 7s so that a write by a refused retrieve
  // shows.
  orza_test::DeviceBuffer<unsigned long long> keys(std::vector<unsigned long long>{1, 2});
  orza_test::DeviceBuffer<uint2> results(std::vector<uint2>(2, uint2{7, 7}));
  ORZAResult insert, retrieve, all_keys;
  if (table.key_bits == 64) {
    const auto* narrow = reinterpret_cast<const unsigned*>(keys.get());
    unsigned* listed = nullptr;
    insert = orzaHashInsert(table.handle, narrow, narrow, 2);
    retrieve = orzaHashRetrieve(table.handle, narrow, results.get(), 2);
    all_keys = orzaHashGetAllKeys(table.handle, &listed);
    Require(listed == nullptr, "a refused key list of the other width was written");
  } else {
    const auto* values = reinterpret_cast<const unsigned*>(keys.get());
    unsigned long long* listed = nullptr;
    insert = orzaHash64Insert(table.handle, keys.get(), values, 2);
    retrieve = orzaHash64Retrieve(table.handle, keys.get(), results.get(), 2);
    all_keys = orzaHash64GetAllKeys(table.handle, &listed);
    Require(listed == nullptr, "a refused key list of the other width was written");
  }
  const std::string what = std::to_string(table.key_bits) + "-bit table through the other width: ";
  Require(insert == ORZA_ERROR_UNSUPPORTED, what + "insert returned " + std::to_string(insert));
  Require(retrieve == ORZA_ERROR_UNSUPPORTED,
          what + "retrieve returned " + std::to_string(retrieve));
  Require(all_keys == ORZA_ERROR_UNSUPPORTED,
          what + "key list returned " + std::to_string(all_keys));
  for (const uint2& result : results.Read()) {
    Require(result.x == 7 && result.y == 7, what + "a refused retrieve wrote results");
  }
}

}  // namespace orza_fuzz
