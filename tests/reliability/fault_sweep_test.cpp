// Fault injection over every public operation (host backend): for k = 1, 2, ... the k-th
// runtime call of the operation fails, until the operation completes without reaching a k-th
// call. Each k runs in a child process, because a device error ends the process. The child
// either ends through the library's device-error exit, with its exact message, or sees the
// operation return and checks it: a correct result, or a refusal (ORZA_ERROR_FAILED, or
// ORZA_ERROR_OUT_OF_MEMORY where an allocation was refused) that left the library usable and no
// device memory behind. Anything else (a crash, a hang caught by the test timeout, a
// wrong answer, a leak, an unknown message) fails the sweep. The operations that take keys, and
// the creation and destruction of tables, are swept for 64-bit keys too.
#include "orza_config.h"

#if ORZA_BACKEND_HOST
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "api_table.h"
#include "key_batches.h"
#include "orza32.h"
#include "orza_hash.h"
#include "orza_host/testing.h"
#include "reference_checks.h"
#include "support/device_buffer.h"

namespace orza_reliability {
namespace {

using orza_test::DeviceBuffer;

constexpr cudaError_t kInjectedError = cudaErrorMemoryAllocation;
constexpr unsigned kEntries = 300;

enum class Operation {
  kCreate,
  kInsert,
  kInsertThatFails,  // a batch no attempt can place: the build's failure path
  kRetrieve,
  kDestroy,
  kGetValuesSize,
  kGetAllValues,
  kAggregate,  // reduce by key over the built table (compacting tables; refused by the others)
};

// How a child ended; the exit status tells the parent.
enum ChildOutcome : int {
  kCompleted = 0,    // the fault fired; the operation returned a correct result
  kLibraryExit = 1,  // the library's own device-error exit
  kUntouched = 2,    // the operation made fewer than k runtime calls; its result was correct
  kWrong = 3,        // a check failed; the child printed what
  kRefused = 4,      // the fault fired; the operation refused and left everything usable
};

struct Scenario {
  ORZAHashTableType kind;
  Operation operation;
  unsigned key_bits = 32;
};

std::string OperationName(Operation operation) {
  switch (operation) {
    case Operation::kCreate:
      return "Create";
    case Operation::kInsert:
      return "Insert";
    case Operation::kInsertThatFails:
      return "InsertThatFails";
    case Operation::kRetrieve:
      return "Retrieve";
    case Operation::kDestroy:
      return "Destroy";
    case Operation::kGetValuesSize:
      return "GetValuesSize";
    case Operation::kGetAllValues:
      return "GetAllValues";
    case Operation::kAggregate:
      return "Aggregate";
  }
  return "Unknown";
}

std::string ScenarioName(const Scenario& s) {
  return KindName(s.kind).substr(11) + "_" + OperationName(s.operation) +
         KeyWidthSuffix(s.key_bits);
}

void PrintTo(const Scenario& s, std::ostream* out) {
  *out << ScenarioName(s);
}

[[noreturn]] void EndChild(ChildOutcome outcome, const std::string& text) {
  std::fprintf(stderr, "reliability: %s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(outcome);
}

void Require(bool condition, const std::string& what) {
  if (!condition) EndChild(kWrong, "wrong: " + what);
}

void Require(const testing::AssertionResult& result, const std::string& what) {
  if (!result) EndChild(kWrong, "wrong: " + what + ": " + result.message());
}

// The batch of a scenario: distinct keys for the basic kind, three copies each for the others,
// and for the failing insert more copies of one key than a basic table has places for.
Batch ScenarioBatch(const Scenario& s) {
  if (s.operation == Operation::kInsertThatFails) {
    return MakeBatch(KeyPattern::kAllEqual, 6, 6, 5);
  }
  return s.kind == ORZA_TABLE_BASIC ? MakeBatch(KeyPattern::kRandom, kEntries, 1, 5)
                                    : MakeBatch(KeyPattern::kRepeated, kEntries, 3, 5);
}

// Runs in the death-test child: arms the fault at the k-th runtime call of the operation, runs
// it and ends the process with the outcome.
[[noreturn]] void RunWithFault(const Scenario& s, unsigned k) {
  ORZALibraryHandle library = 0;
  Require(orzaCreate(&library) == ORZA_OK, "orzaCreate");
  const Batch batch = ScenarioBatch(s);
  const Batch good = MakeBatch(KeyPattern::kRandom, kEntries, 1, 6);
  const std::vector<unsigned> queries = QueriesFor(good, AbsentKeys(good.keys, 100, 7), 7);
  const std::vector<unsigned> batch_queries = QueriesFor(batch, AbsentKeys(batch.keys, 100, 8), 8);
  const DeviceKeys keys(batch.keys, s.key_bits), device_queries(batch_queries, s.key_bits);
  DeviceBuffer<unsigned> values(batch.values);
  DeviceBuffer<uint2> results(batch_queries.size());
  // The aggregation's values (the batch's, as int64) and its counts and sums, one per group
  // (as many as the rows: more than any table has groups).
  const std::vector<long long> wide_values(batch.values.begin(), batch.values.end());
  DeviceBuffer<long long> device_wide_values(wide_values);
  DeviceBuffer<unsigned long long> counts(std::vector<unsigned long long>(batch.keys.size(), 77));
  DeviceBuffer<unsigned long long> sums(std::vector<unsigned long long>(batch.keys.size(), 77));
  const ORZAHashAggregates aggregates{counts.get(), sums.get(), nullptr, nullptr, nullptr};
  const std::size_t baseline = orza_host::device_bytes_in_use();
  const ORZAHashTableConfig config{s.kind, kEntries, 1.25f};
  const auto create = [&](ORZATableHandle* made) {
    return s.key_bits == 64 ? orzaHash64Table(library, made, &config)
                            : orzaHashTable(library, made, &config);
  };

  // The library is usable after the operation: the table (or a new one) builds and answers
  // `good`, and once destroyed leaves no device memory behind.
  auto check_usable_and_clean = [&](ORZATableHandle table) {
    if (table == 0) Require(create(&table) == ORZA_OK, "a new table");
    const DeviceKeys good_keys(good.keys, s.key_bits);
    DeviceBuffer<unsigned> good_values(good.values);
    Require(
        InsertOfWidth(table, s.key_bits, good_keys.get(), good_values.get(), kEntries) == ORZA_OK,
        "a build after the fault");
    Require(AnswersMatch(s.kind, good, queries,
                         LookupThroughInterface(table, s.kind, queries, s.key_bits)),
            "answers after the fault");
    Require(orzaDestroyHashTable(library, table) == ORZA_OK, "destroy after the fault");
  };

  ORZATableHandle table = 0;
  if (s.operation != Operation::kCreate) {
    Require(create(&table) == ORZA_OK, "create before the fault");
    if (s.operation != Operation::kInsert && s.operation != Operation::kInsertThatFails) {
      Require(InsertOfWidth(table, s.key_bits, keys.get(), values.get(), kEntries) == ORZA_OK,
              "insert before the fault");
    }
  }
  unsigned size_out = 12345;
  unsigned* values_out = nullptr;

  orza_host::inject_fault(orza_host::kAnyOperation, k, kInjectedError);
  ORZAResult result = ORZA_OK;
  switch (s.operation) {
    case Operation::kCreate:
      result = create(&table);
      break;
    case Operation::kInsert:
    case Operation::kInsertThatFails:
      result = InsertOfWidth(table, s.key_bits, keys.get(), values.get(),
                             static_cast<unsigned>(batch.keys.size()));
      break;
    case Operation::kRetrieve:
      result = RetrieveOfWidth(table, s.key_bits, device_queries.get(), results.get(),
                               static_cast<unsigned>(batch_queries.size()));
      break;
    case Operation::kDestroy:
      result = orzaDestroyHashTable(library, table);
      break;
    case Operation::kGetValuesSize:
      result = orzaMultivalueHashGetValuesSize(table, &size_out);
      break;
    case Operation::kGetAllValues:
      result = orzaMultivalueHashGetAllValues(table, &values_out);
      break;
    case Operation::kAggregate: {
      const unsigned rows = static_cast<unsigned>(batch.keys.size());
      result =
          s.key_bits == 64
              ? orzaHash64Aggregate(table, static_cast<const unsigned long long*>(keys.get()),
                                    device_wide_values.get(), ORZA_VALUES_INT64, rows, &aggregates)
              : orzaHashAggregate(table, static_cast<const unsigned*>(keys.get()),
                                  device_wide_values.get(), ORZA_VALUES_INT64, rows, &aggregates);
      break;
    }
  }
  const bool fired = orza_host::fault_fired();
  orza_host::clear_fault();
  const std::string returned = "returned " + std::to_string(result);
  ChildOutcome outcome = result == ORZA_OK ? kCompleted : kRefused;

  switch (s.operation) {
    case Operation::kCreate:
      if (result == ORZA_OK) {
        check_usable_and_clean(table);
      } else {
        Require(result == ORZA_ERROR_FAILED || result == ORZA_ERROR_OUT_OF_MEMORY,
                "a refused create " + returned);
        Require(table == 0, "a refused create wrote a handle");
        check_usable_and_clean(0);
      }
      break;
    case Operation::kInsert:
      if (result == ORZA_OK) {
        Require(AnswersMatch(s.kind, batch, batch_queries,
                             LookupThroughInterface(table, s.kind, batch_queries, s.key_bits)),
                "answers of the faulted build");
      } else {
        Require(result == ORZA_ERROR_FAILED || result == ORZA_ERROR_OUT_OF_MEMORY,
                "a refused insert " + returned);
      }
      check_usable_and_clean(table);
      break;
    case Operation::kInsertThatFails:
      Require(result == ORZA_ERROR_FAILED || result == ORZA_ERROR_OUT_OF_MEMORY,
              "a build that cannot succeed " + returned);
      outcome = kRefused;
      check_usable_and_clean(table);
      break;
    case Operation::kRetrieve:
      // A lookup whose launch failed is refused; the table answers again afterwards.
      Require(result == ORZA_OK || result == ORZA_ERROR_FAILED, "a lookup " + returned);
      if (result == ORZA_OK) {
        // Results are uint2 records for multivalue tables and words for the other kinds.
        Answers answers;
        if (s.kind == ORZA_TABLE_MULTIVALUE) {
          answers = LookupThroughInterface(table, s.kind, batch_queries, s.key_bits);
          answers.runs = results.Read();
        } else {
          answers.words.resize(batch_queries.size());
          Require(cudaMemcpy(answers.words.data(), results.get(),
                             answers.words.size() * sizeof(unsigned),
                             cudaMemcpyDeviceToHost) == cudaSuccess,
                  "reading the results");
        }
        Require(AnswersMatch(s.kind, batch, batch_queries, answers), "answers of the lookup");
      }
      check_usable_and_clean(table);
      break;
    case Operation::kDestroy:
      if (result != ORZA_OK) {
        Require(orzaDestroyHashTable(library, table) == ORZA_OK, "destroy after a refusal");
      }
      check_usable_and_clean(0);
      break;
    case Operation::kGetValuesSize:
    case Operation::kGetAllValues:
      if (s.kind != ORZA_TABLE_MULTIVALUE) {
        Require(result == ORZA_ERROR_UNSUPPORTED, "a getter on another kind " + returned);
        Require(size_out == 12345 && values_out == nullptr, "a refused getter wrote");
      } else if (s.operation == Operation::kGetValuesSize) {
        Require(result == ORZA_OK && size_out == kEntries, "the value count");
      } else {
        Require(result == ORZA_OK && values_out != nullptr, "the value array");
        std::vector<unsigned> held(kEntries);
        Require(cudaMemcpy(held.data(), values_out, kEntries * sizeof(unsigned),
                           cudaMemcpyDeviceToHost) == cudaSuccess,
                "reading the value array");
        std::sort(held.begin(), held.end());
        std::vector<unsigned> expected = batch.values;
        std::sort(expected.begin(), expected.end());
        Require(held == expected, "the value array holds the batch's values");
      }
      check_usable_and_clean(table);
      break;
    case Operation::kAggregate:
      if (s.kind != ORZA_TABLE_COMPACTING) {
        Require(result == ORZA_ERROR_UNSUPPORTED, "an aggregation of another kind " + returned);
      } else if (result == ORZA_OK) {
        // Each group's (count, sum) against the reference's, as multisets (the groups' order
        // is the table's).
        std::map<unsigned, std::pair<unsigned long long, unsigned long long>> reference;
        for (std::size_t i = 0; i < batch.keys.size(); ++i) {
          auto& group = reference[batch.keys[i]];
          ++group.first;
          group.second += static_cast<unsigned long long>(wide_values[i]);
        }
        unsigned groups = 0;
        Require(orzaHashGetKeysSize(table, &groups) == ORZA_OK && groups == reference.size(),
                "the group count");
        std::vector<std::pair<unsigned long long, unsigned long long>> want, got;
        for (const auto& [key, group] : reference) want.push_back(group);
        const auto got_counts = counts.Read();
        const auto got_sums = sums.Read();
        for (unsigned g = 0; g < groups; ++g) got.emplace_back(got_counts[g], got_sums[g]);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        Require(got == want, "each group's count and sum");
      } else {
        Require(result == ORZA_ERROR_FAILED || result == ORZA_ERROR_OUT_OF_MEMORY,
                "a refused aggregation " + returned);
      }
      check_usable_and_clean(table);
      break;
  }
  Require(orza_host::device_bytes_in_use() == baseline,
          "device memory left behind: " + std::to_string(orza_host::device_bytes_in_use()) +
              " bytes in use, " + std::to_string(baseline) + " before");
  Require(orzaDestroy(library) == ORZA_OK, "orzaDestroy");
  if (!fired) EndChild(kUntouched, "untouched, " + returned);
  EndChild(outcome, (outcome == kCompleted ? "completed, " : "refused, ") + returned);
}

// Regex-quotes `text` for a POSIX extended regular expression.
std::string Quoted(const std::string& text) {
  std::string quoted;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// The whole of the child's standard error: one of the library's two device-error messages, or
// the child's own verdict line (after whatever the library printed while refusing).
std::string ExpectedMessages() {
  const std::string text = Quoted(cudaGetErrorString(kInjectedError));
  const std::string where = " in file '[^']+' in line [0-9]+ : " + text + "\\.\n";
  return "^(Cuda error" + where + "|Cuda error: [^\n]+\n?" + where +
         "|.*reliability: (completed|refused|untouched), returned [0-9]+\n)$";
}

#if defined(__SANITIZE_THREAD__)
#define ORZA_RELIABILITY_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORZA_RELIABILITY_TSAN 1
#endif
#endif

class FaultSweep : public testing::TestWithParam<Scenario> {
 protected:
  static void SetUpTestSuite() {
#if ORZA_RELIABILITY_TSAN
    // ThreadSanitizer sleeps a second before a process exits, to catch races with exit; the
    // sweep ends hundreds of children that way, and such races are not what it looks for.
    const char* options = std::getenv("TSAN_OPTIONS");
    const std::string combined = std::string(options ? options : "") + " atexit_sleep_ms=0";
    setenv("TSAN_OPTIONS", combined.c_str(), 1);
#endif
  }
};

TEST_P(FaultSweep, EveryRuntimeCallFailsCleanlyOrEndsWithTheLibrarysMessage) {
  const Scenario& s = GetParam();
  {
    ORZALibraryHandle library = 0;
    ASSERT_EQ(orzaCreate(&library), ORZA_OK);
    const bool offered = KindOffered(library, s.kind);
    EXPECT_EQ(orzaDestroy(library), ORZA_OK);
    if (!offered) GTEST_SKIP() << KindName(s.kind) << " is not offered by this build yet";
  }
  const std::string messages = ExpectedMessages();
  unsigned sites = 0, exits = 0, refusals = 0, completions = 0;
  constexpr unsigned kSiteLimit = 2000;
  for (unsigned k = 1; k <= kSiteLimit; ++k) {
    int status = -1;
    const auto accepted = [&status](int exit_status) {
      status = exit_status;
      if (!WIFEXITED(exit_status)) return false;
      const int code = WEXITSTATUS(exit_status);
      return code == kCompleted || code == kLibraryExit || code == kUntouched || code == kRefused;
    };
    EXPECT_EXIT(RunWithFault(s, k), accepted, messages) << "fault at runtime call " << k;
    // A death-test child passes over the death tests before its own without running them.
    if (status == -1) continue;
    if (!WIFEXITED(status)) break;
    const int code = WEXITSTATUS(status);
    if (code == kUntouched) break;
    if (code != kCompleted && code != kLibraryExit && code != kRefused) break;
    ++sites;
    exits += code == kLibraryExit;
    refusals += code == kRefused;
    completions += code == kCompleted;
    ASSERT_LT(k, kSiteLimit) << "the operation never ran out of runtime calls";
  }
  std::printf(
      "[reliability] fault sweep %s: %u runtime calls faulted: %u ended with the "
      "library's message, %u refused cleanly, %u completed correctly\n",
      ScenarioName(s).c_str(), sites, exits, refusals, completions);
  RecordProperty("fault_sites", static_cast<int>(sites));
}

std::vector<Scenario> AllScenarios() {
  std::vector<Scenario> scenarios;
  for (ORZAHashTableType kind : {ORZA_TABLE_BASIC, ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE}) {
    for (Operation operation :
         {Operation::kCreate, Operation::kInsert, Operation::kRetrieve, Operation::kDestroy,
          Operation::kGetValuesSize, Operation::kGetAllValues, Operation::kAggregate}) {
      scenarios.push_back({kind, operation});
    }
  }
  scenarios.push_back({ORZA_TABLE_BASIC, Operation::kInsertThatFails});
  for (ORZAHashTableType kind : {ORZA_TABLE_BASIC, ORZA_TABLE_COMPACTING, ORZA_TABLE_MULTIVALUE}) {
    for (Operation operation :
         {Operation::kCreate, Operation::kInsert, Operation::kRetrieve, Operation::kDestroy}) {
      scenarios.push_back({kind, operation, 64});
    }
  }
  scenarios.push_back({ORZA_TABLE_BASIC, Operation::kInsertThatFails, 64});
  scenarios.push_back({ORZA_TABLE_COMPACTING, Operation::kAggregate, 64});
  return scenarios;
}

INSTANTIATE_TEST_SUITE_P(PublicOperations, FaultSweep, testing::ValuesIn(AllScenarios()),
                         [](const testing::TestParamInfo<Scenario>& param_info) {
                           return ScenarioName(param_info.param);
                         });

}  // namespace
}  // namespace orza_reliability
#endif
