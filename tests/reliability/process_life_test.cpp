// What a caller's process can rely on (host backend): a refused allocation is an answer that
// leaves the table as it was, an error the caller left pending is refused as the caller's, a
// sticky fault still ends the process, and handles never run dry.
#include "orza_config.h"

#if ORZA_BACKEND_HOST
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/table_handle_testing.h"
#include "api_table.h"
#include "orza32.h"
#include "orza_hash.h"
#include "orza_hash_view.h"
#include "orza_host/testing.h"
#include "support/device_buffer.h"

namespace orza_reliability {
namespace {

using orza_test::DeviceBuffer;

// Sanitizers reserve terabytes of address space and keep shadow memory beside every block.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool SameAnswers(const Answers& a, const Answers& b) {
  if (a.words != b.words || a.values != b.values || a.runs.size() != b.runs.size()) return false;
  for (std::size_t i = 0; i < a.runs.size(); ++i) {
    if (a.runs[i].x != b.runs[i].x || a.runs[i].y != b.runs[i].y) return false;
  }
  return true;
}

// orzaHashTable, or orzaHash64Table for 64-bit keys.
ORZAResult CreateOfWidth(ORZALibraryHandle library, ORZATableHandle* table,
                         const ORZAHashTableConfig& config, unsigned key_bits) {
  return key_bits == 64 ? orzaHash64Table(library, table, &config)
                        : orzaHashTable(library, table, &config);
}

// The name of a 32-bit exported function (orzaHashTable, ...) for a key width.
std::string NameOfWidth(const std::string& name, unsigned key_bits) {
  return key_bits == 64 ? "orzaHash64" + name.substr(8) : name;
}

class ProcessLife : public testing::TestWithParam<KindOfWidth> {
 protected:
  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override {
    orza_host::clear_fault();
    EXPECT_EQ(orzaDestroy(library_), ORZA_OK);
  }
  // A table of kind_ and key_bits_ for `entry_count` entries at space usage 1.25, built from
  // `batch`; its keys and values stay on the device with it.
  struct BuiltTable {
    ORZATableHandle handle = 0;
    std::unique_ptr<DeviceKeys> keys;
    DeviceBuffer<unsigned> values;
  };
  void Build(unsigned entry_count, const Batch& batch, BuiltTable& built) {
    const ORZAHashTableConfig config{kind_, entry_count, 1.25f};
    ASSERT_EQ(CreateOfWidth(library_, &built.handle, config, key_bits_), ORZA_OK);
    built.keys = std::make_unique<DeviceKeys>(batch.keys, key_bits_);
    built.values = DeviceBuffer<unsigned>(batch.values);
    ASSERT_EQ(InsertOfWidth(built.handle, key_bits_, built.keys->get(), built.values.get(),
                            static_cast<unsigned>(batch.keys.size())),
              ORZA_OK);
  }
  std::string Name(const std::string& name) const { return NameOfWidth(name, key_bits_); }

  ORZALibraryHandle library_ = 0;
  const ORZAHashTableType kind_ = GetParam().kind;
  const unsigned key_bits_ = GetParam().key_bits;
};

// Every allocation of a rebuild is refused in turn: each refusal answers
// ORZA_ERROR_OUT_OF_MEMORY with a "!!! " line, the table still answers its previous build
// exactly (its view stays valid), nothing is left allocated, and the next build succeeds.
TEST_P(ProcessLife, ARefusedAllocationInABuildLeavesTheTableAsItWas) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  const Batch first = MakeBatch(KeyPattern::kRepeated, 2000, 2, 41);
  const Batch second = MakeBatch(KeyPattern::kRandom, 2000, 1, 42);
  const std::vector<unsigned> queries = QueriesFor(first, AbsentKeys(first.keys, 300, 43), 43);
  BuiltTable built;
  ASSERT_NO_FATAL_FAILURE(Build(4000, first, built));
  const ORZATableHandle table = built.handle;
  const DeviceKeys second_keys(second.keys, key_bits_);
  DeviceBuffer<unsigned> second_values(second.values);
  const Answers before = LookupThroughInterface(table, kind_, queries, key_bits_);
  ASSERT_TRUE(AnswersMatch(kind_, first, queries, before));
  ORZAHash64MultivalueView view{};  // large enough for every kind's view of either width
  const std::size_t view_size =
      key_bits_ == 64 ? (kind_ == ORZA_TABLE_MULTIVALUE ? sizeof(ORZAHash64MultivalueView)
                                                        : sizeof(ORZAHash64BasicView))
                      : (kind_ == ORZA_TABLE_MULTIVALUE ? sizeof(ORZAHashMultivalueView)
                                                        : sizeof(ORZAHashBasicView));
  const auto check_view = [&] {
    return key_bits_ == 64 ? orzaHash64CheckView(kind_, &view, view_size)
                           : orzaHashCheckView(kind_, &view, view_size);
  };
  ASSERT_EQ(key_bits_ == 64 ? orzaHash64GetView(table, kind_, &view, view_size)
                            : orzaHashGetView(table, kind_, &view, view_size),
            ORZA_OK);

  unsigned refusals = 0;
  for (unsigned nth = 1;; ++nth) {
    const std::size_t in_use = orza_host::device_bytes_in_use();
    orza_host::inject_fault(orza_host::kAllocation, nth, cudaErrorMemoryAllocation);
    testing::internal::CaptureStdout();
    const ORZAResult result =
        InsertOfWidth(table, key_bits_, second_keys.get(), second_values.get(), 2000);
    const std::string printed = testing::internal::GetCapturedStdout();
    const bool fired = orza_host::fault_fired();
    orza_host::clear_fault();
    if (!fired) {
      ASSERT_EQ(result, ORZA_OK) << "with no allocation refused";
      break;
    }
    ++refusals;
    ASSERT_EQ(result, ORZA_ERROR_OUT_OF_MEMORY) << "allocation " << nth;
    EXPECT_NE(printed.find("!!! " + Name("orzaHashInsert") + ": out of device memory"),
              std::string::npos)
        << printed;
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "allocation " << nth;
    EXPECT_EQ(orza_host::device_bytes_in_use(), in_use) << "allocation " << nth;
    EXPECT_TRUE(SameAnswers(LookupThroughInterface(table, kind_, queries, key_bits_), before))
        << "allocation " << nth;
    EXPECT_EQ(check_view(), ORZA_OK) << "allocation " << nth;
  }
  EXPECT_GE(refusals, 1u);
  const std::vector<unsigned> second_queries =
      QueriesFor(second, AbsentKeys(second.keys, 300, 44), 44);
  EXPECT_TRUE(AnswersMatch(kind_, second, second_queries,
                           LookupThroughInterface(table, kind_, second_queries, key_bits_)));
  EXPECT_EQ(orzaDestroyHashTable(library_, table), ORZA_OK);
}

// Every allocation of a creation is refused in turn: ORZA_ERROR_OUT_OF_MEMORY, no handle
// written, nothing left allocated.
TEST_P(ProcessLife, ARefusedAllocationInACreationLeavesNothing) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  const ORZAHashTableConfig config{kind_, 1000, 1.25f};
  for (unsigned nth = 1;; ++nth) {
    const std::size_t in_use = orza_host::device_bytes_in_use();
    ORZATableHandle table = 0;
    orza_host::inject_fault(orza_host::kAllocation, nth, cudaErrorMemoryAllocation);
    testing::internal::CaptureStdout();
    const ORZAResult result = CreateOfWidth(library_, &table, config, key_bits_);
    testing::internal::GetCapturedStdout();
    const bool fired = orza_host::fault_fired();
    orza_host::clear_fault();
    if (!fired) {
      ASSERT_EQ(result, ORZA_OK);
      EXPECT_EQ(orzaDestroyHashTable(library_, table), ORZA_OK);
      EXPECT_GE(nth, 2u) << "a creation allocates";
      break;
    }
    EXPECT_EQ(result, ORZA_ERROR_OUT_OF_MEMORY) << "allocation " << nth;
    EXPECT_EQ(table, 0u);
    EXPECT_EQ(orza_host::device_bytes_in_use(), in_use) << "allocation " << nth;
  }
}

// An error the caller left pending is refused as the caller's: nothing is done, the error is
// still pending afterwards, and the line names it. Once cleared, the calls go through.
TEST_P(ProcessLife, AnErrorTheCallerLeftPendingIsRefusedAsTheCallers) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  const Batch batch = MakeBatch(KeyPattern::kRepeated, 500, 2, 51);
  const std::vector<unsigned> queries = QueriesFor(batch, AbsentKeys(batch.keys, 100, 52), 52);
  const ORZAHashTableConfig config{kind_, 1000, 1.25f};
  BuiltTable built;
  ASSERT_NO_FATAL_FAILURE(Build(1000, batch, built));
  const ORZATableHandle table = built.handle;
  const DeviceKeys& keys = *built.keys;
  DeviceBuffer<unsigned>& values = built.values;
  const Answers before = LookupThroughInterface(table, kind_, queries, key_bits_);
  DeviceBuffer<uint2> results(queries.size());
  const DeviceKeys device_queries(queries, key_bits_);
  const auto count = static_cast<unsigned>(queries.size());
  const std::size_t in_use = orza_host::device_bytes_in_use();

  orza_host::set_pending_error(cudaErrorInvalidValue);
  testing::internal::CaptureStdout();
  ORZATableHandle another = 0;
  EXPECT_EQ(CreateOfWidth(library_, &another, config, key_bits_), ORZA_ERROR_DEVICE_ERROR_PENDING);
  EXPECT_EQ(another, 0u);
  EXPECT_EQ(InsertOfWidth(table, key_bits_, keys.get(), values.get(), 500),
            ORZA_ERROR_DEVICE_ERROR_PENDING);
  EXPECT_EQ(RetrieveOfWidth(table, key_bits_, device_queries.get(), results.get(), count),
            ORZA_ERROR_DEVICE_ERROR_PENDING);
  EXPECT_EQ(key_bits_ == 64
                ? orzaHash64RetrieveAsync(
                      table, static_cast<const unsigned long long*>(device_queries.get()),
                      results.get(), count, 0)
                : orzaHashRetrieveAsync(table, static_cast<const unsigned*>(device_queries.get()),
                                        results.get(), count, 0),
            ORZA_ERROR_DEVICE_ERROR_PENDING);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue) << "the caller's error was taken";
  EXPECT_NE(printed.find("!!! " + Name("orzaHashInsert") +
                         ": the calling thread had the device error "
                         "cudaErrorInvalidValue (invalid argument) pending before the call"),
            std::string::npos)
      << printed;
  EXPECT_EQ(orza_host::device_bytes_in_use(), in_use);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_TRUE(SameAnswers(LookupThroughInterface(table, kind_, queries, key_bits_), before));
  EXPECT_EQ(orzaDestroyHashTable(library_, table), ORZA_OK);
}

// A sticky fault pending at the call still ends the process: the device cannot be trusted.
TEST_P(ProcessLife, AStickyFaultPendingAtTheCallEndsTheProcessNamingIt) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  const ORZAHashTableConfig config{kind_, 10, 1.25f};
  EXPECT_EXIT(
      {
        orza_host::set_pending_error(cudaErrorIllegalAddress);
        ORZATableHandle table = 0;
        CreateOfWidth(library_, &table, config, key_bits_);
      },
      testing::ExitedWithCode(1),
      "^Cuda error: " + Name("orzaHashTable") +
          " found the device error cudaErrorIllegalAddress pending: "
          "illegal memory access during a kernel.\n$");
}

// Table handles go on being issued past the point where the registry once ran dry (every slot
// at its last generation), and a destroyed handle stays refused.
TEST_P(ProcessLife, TableHandlesNeverRunDry) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  Kesto::CuckooHashing::AgeTableHandlesForTesting(1023);
  const ORZAHashTableConfig config{kind_, 50, 1.25f};
  const Batch batch = MakeBatch(KeyPattern::kRandom, 50, 1, 61);
  const DeviceKeys keys(batch.keys, key_bits_);
  DeviceBuffer<unsigned> values(batch.values);
  std::set<ORZATableHandle> issued;
  for (int i = 0; i < 3000; ++i) {
    ORZATableHandle table = 0;
    ASSERT_EQ(CreateOfWidth(library_, &table, config, key_bits_), ORZA_OK) << "creation " << i;
    ASSERT_TRUE(issued.insert(table).second) << "handle " << table << " issued twice";
    // A multivalue build also makes and destroys two internal plans.
    ASSERT_EQ(InsertOfWidth(table, key_bits_, keys.get(), values.get(), 50), ORZA_OK);
    ASSERT_EQ(orzaDestroyHashTable(library_, table), ORZA_OK);
  }
  for (ORZATableHandle stale : issued) {
    ASSERT_EQ(InsertOfWidth(stale, key_bits_, keys.get(), values.get(), 50),
              ORZA_ERROR_INVALID_HANDLE);
  }
}

// In a child: under a 4 GiB address-space limit, a table of about 7.5 GB is refused with
// ORZA_ERROR_OUT_OF_MEMORY and a small one is built after it. Exits 0 when all held.
[[noreturn]] void CreateBeyondTheLimit(ORZALibraryHandle library, ORZAHashTableType kind,
                                       unsigned key_bits) {
  const rlimit limit{std::size_t{4} << 30, std::size_t{4} << 30};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  const ORZAHashTableConfig big{kind, 750000000u, 1.25f};
  ORZATableHandle table = 0;
  const ORZAResult result = CreateOfWidth(library, &table, big, key_bits);
  if (result != ORZA_ERROR_OUT_OF_MEMORY || table != 0) std::_Exit(4);
  const ORZAHashTableConfig small{kind, 100, 1.25f};
  if (CreateOfWidth(library, &table, small, key_bits) != ORZA_OK) std::_Exit(5);
  if (orzaDestroyHashTable(library, table) != ORZA_OK) std::_Exit(6);
  std::_Exit(0);
}

// A table larger than the process may map (an address-space limit): refused with
// ORZA_ERROR_OUT_OF_MEMORY, and the process goes on to build a small one.
TEST_P(ProcessLife, ATableBeyondTheAddressSpaceLimitIsRefused) {
  if (kSanitized) {
    GTEST_SKIP() << "sanitizers reserve terabytes of shadow memory; an address-space limit would "
                    "stop them, not the table";
  }
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  EXPECT_EXIT(CreateBeyondTheLimit(library_, kind_, key_bits_), testing::ExitedWithCode(0), "");
}

// A table larger than the machine (31 GB on a machine of 24 GiB) is refused before any of it is
// had, with the emulated device at its default size.
TEST_P(ProcessLife, ATableLargerThanTheMachineIsRefused) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  std::size_t free_bytes = 0;
  std::size_t total_bytes = 0;
  ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
  // Slots of 8 bytes (16 for 64-bit keys), 1.25 per entry: entries for a table beyond the device
  // and the machine.
  const double slot_bytes = key_bits_ == 64 ? 16.0 : 8.0;
  const double entries = static_cast<double>(total_bytes) / slot_bytes / 1.25 * 1.3;
  if (entries > 4.0e9) GTEST_SKIP() << "the device is larger than any table's 32-bit slot count";
  const std::size_t in_use = orza_host::device_bytes_in_use();
  const ORZAHashTableConfig config{kind_, static_cast<unsigned>(entries), 1.25f};
  ORZATableHandle table = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateOfWidth(library_, &table, config, key_bits_), ORZA_ERROR_OUT_OF_MEMORY);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("!!! " + Name("orzaHashTable") + ": out of device memory"),
            std::string::npos)
      << printed;
  EXPECT_EQ(table, 0u);
  EXPECT_EQ(orza_host::device_bytes_in_use(), in_use);
}

// The memory cgroup directory of the calling process (v1 or v2), or "" when none is found.
std::string OwnMemoryCgroup() {
  std::FILE* file = std::fopen("/proc/self/cgroup", "r");
  if (file == nullptr) return "";
  char line[512];
  std::string v1, v2;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t first = text.find(':');
    const std::size_t second = text.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = text.substr(first + 1, second - first - 1);
    const std::string path = text.substr(second + 1);
    if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      v1 = "/sys/fs/cgroup/memory" + path;
    } else if (controllers.empty()) {
      v2 = "/sys/fs/cgroup" + path;
    }
  }
  std::fclose(file);
  return v1.empty() ? v2 : v1;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written;
}

// A child cgroup of the process's own with a memory limit, removed when done; empty() when the
// machine does not let this process make one.
class LimitedCgroup {
 public:
  explicit LimitedCgroup(std::size_t limit) {
    const std::string parent = OwnMemoryCgroup();
    if (parent.empty()) return;
    const std::string path = parent + "/orza_test_" + std::to_string(getpid());
    if (mkdir(path.c_str(), 0755) != 0) return;
    const bool v1 = access((path + "/memory.limit_in_bytes").c_str(), F_OK) == 0;
    if (!WriteFile(path + (v1 ? "/memory.limit_in_bytes" : "/memory.max"), std::to_string(limit))) {
      rmdir(path.c_str());
      return;
    }
    path_ = path;
  }
  ~LimitedCgroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  bool empty() const { return path_.empty(); }
  // Moves the calling process into the cgroup.
  bool Join() const { return WriteFile(path_ + "/cgroup.procs", std::to_string(getpid())); }

 private:
  std::string path_;
};

// In a child inside a 1 GiB cgroup: a 2 GB table is refused (ORZA_ERROR_OUT_OF_MEMORY), also
// when ORZA_HOST_DEVICE_MEMORY claims a device of 4 GiB (the cgroup cannot back it: clearing it
// would bring the OOM killer); a table of 200 MB is built and answers (not under sanitizers,
// whose shadow memory the cgroup would have to hold as well). Exits 0 when all held.
[[noreturn]] void TablesInALimitedCgroup(const LimitedCgroup& cgroup, ORZAHashTableType kind,
                                         unsigned key_bits) {
  if (!cgroup.Join()) std::_Exit(3);
  ORZALibraryHandle library = 0;
  if (orzaCreate(&library) != ORZA_OK) std::_Exit(4);
  std::size_t free_bytes = 0;
  std::size_t total_bytes = 0;
  if (cudaMemGetInfo(&free_bytes, &total_bytes) != cudaSuccess) std::_Exit(5);
  if (free_bytes > (std::size_t{1} << 30)) std::_Exit(6);  // free says what the cgroup allows
  const ORZAHashTableConfig big{kind, 200000000u, 1.25f};  // 2 GB of slots
  for (const char* claimed : {"", "4G"}) {
    if (*claimed != '\0') setenv("ORZA_HOST_DEVICE_MEMORY", claimed, 1);
    ORZATableHandle table = 0;
    if (CreateOfWidth(library, &table, big, key_bits) != ORZA_ERROR_OUT_OF_MEMORY) std::_Exit(7);
  }
  unsetenv("ORZA_HOST_DEVICE_MEMORY");
  if (!kSanitized) {
    // 200 MB of slots (500 MB with a compacting scratch); half as many 16-byte slots.
    const unsigned entries = key_bits == 64 ? 10000000u : 20000000u;
    const ORZAHashTableConfig fits{kind, entries, 1.25f};
    ORZATableHandle table = 0;
    if (CreateOfWidth(library, &table, fits, key_bits) != ORZA_OK) std::_Exit(8);
    std::vector<unsigned> host(1000);
    for (unsigned i = 0; i < 1000; ++i) host[i] = i * 7919u;
    const DeviceKeys keys(host, key_bits);
    DeviceBuffer<unsigned> values(host);
    if (InsertOfWidth(table, key_bits, keys.get(), values.get(), 1000) != ORZA_OK) std::_Exit(9);
    if (orzaDestroyHashTable(library, table) != ORZA_OK) std::_Exit(10);
  }
  std::_Exit(0);
}

TEST_P(ProcessLife, ATableInAMemoryCgroupIsRefusedBeyondItsLimitNotKilled) {
  ORZA_SKIP_UNLESS_OFFERED(library_, kind_);
  const LimitedCgroup cgroup(std::size_t{1} << 30);
  if (cgroup.empty()) {
    GTEST_SKIP() << "this process cannot make a memory cgroup here (no writable cgroup "
                    "hierarchy, or not root)";
  }
  EXPECT_EXIT(TablesInALimitedCgroup(cgroup, kind_, key_bits_), testing::ExitedWithCode(0), "");
}

ORZA_INSTANTIATE_FOR_EVERY_KIND_AND_WIDTH(ProcessLife);

}  // namespace
}  // namespace orza_reliability
#endif
