// libFuzzer target of the public interface. Each input is a sequence of operations decoded from
// its bytes: create tables of any kind and configuration, of 32-bit keys (orzaHash functions) or
// of 64-bit keys (orzaHash64 functions), insert batches (duplicates, the reserved key of the
// table's width, more pairs than the table was sized for), look keys up, call the
// multivalue getters, destroy tables and the library instance, use handles that are 0,
// destroyed, made up or of another kind (a library or plan as a table, a table as a library or
// plan), and pass arrays that are null, too short, host memory or freed. A model of every live
// table predicts each answer; any difference aborts. Creations and inserts also run with one of
// their allocations refused (the host runtime's fault injection): the answer must be
// ORZA_ERROR_OUT_OF_MEMORY with the table as it was and no memory kept. The distinct keys of
// compacting and multivalue tables are checked against the model too. At the end of an input
// every table is destroyed and no device memory may remain.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "api_table.h"
#include "byte_reader.h"
#include "hash_functions/hash_functions.cuh"
#include "orza32.h"
#include "orza_hash.h"
#include "orza_host/testing.h"
#include "support/device_buffer.h"
#include "table_model.h"

namespace orza_fuzz {
namespace {

using orza_test::DeviceBuffer;

constexpr unsigned kMaxEntries = 4096;
// Tables larger than this many slots are not made; the rest of the input still runs.
constexpr double kMaxSlots = 1 << 20;

enum Opcode : std::uint8_t {
  kCreate,
  kInsert,
  kRetrieve,
  kGetters,
  kDestroy,
  kForeignHandle,
  kReplaceLibrary,
  kNullArguments,
  kBadArrays,
  kWrongKindHandles,
  kAllocationFault,
  kDistinctKeys,
  kOpcodeCount,
};

const float kSpaceUsages[] = {1.25f,     1.03f, 1.1f,   2.0f,    1.5f,      1.0299999f,
                              1.02f,     1.0f,  0.0f,   -1.0f,   NAN,       INFINITY,
                              -INFINITY, 64.0f, 1e-30f, 3.4e38f, 1.0300001f};

class Session {
 public:
  Session() {
    Require(orzaCreate(&library_) == ORZA_OK, "orzaCreate");
    bytes_at_start_ = orza_host::device_bytes_in_use();
  }

  ~Session() {
    for (const ModelTable& table : tables_) {
      Require(orzaDestroyHashTable(library_, table.handle) == ORZA_OK, "final destroy");
    }
    Require(orzaDestroy(library_) == ORZA_OK, "orzaDestroy");
    Require(orza_host::device_bytes_in_use() == bytes_at_start_,
            "device memory left after every table was destroyed: " +
                std::to_string(orza_host::device_bytes_in_use()) + " bytes, " +
                std::to_string(bytes_at_start_) + " at the start");
  }

  void Run(ByteReader& in) {
    switch (in.u8() % kOpcodeCount) {
      case kCreate:
        Create(in);
        break;
      case kInsert:
        Insert(in);
        break;
      case kRetrieve:
        Retrieve(in);
        break;
      case kGetters:
        if (ModelTable* table = Pick(in)) {
          CheckGetters(*table);
          CheckOtherWidthRefused(*table);
        }
        break;
      case kDestroy:
        Destroy(in);
        break;
      case kForeignHandle: {
        const std::uint8_t choice = in.u8();
        if (choice < 64 && !destroyed_.empty()) {
          ForeignHandle(destroyed_[choice % destroyed_.size()]);
        } else {
          ForeignHandle(choice < 128 ? 0u : in.u32());
        }
        break;
      }
      case kReplaceLibrary:
        ReplaceLibrary();
        break;
      case kNullArguments:
        NullArguments();
        break;
      case kBadArrays:
        if (ModelTable* table = Pick(in)) BadArrays(*table, in);
        break;
      case kWrongKindHandles:
        WrongKindHandles(in);
        break;
      case kAllocationFault: {
        // The nth allocation of the call is refused, if the call makes that many.
        const unsigned nth = 1u + in.u8() % 8;
        if (in.u8() % 2 == 0) {
          Create(in, nth);
        } else {
          Insert(in, nth);
        }
        break;
      }
      case kDistinctKeys:
        if (ModelTable* table = Pick(in)) CheckDistinctKeys(*table);
        break;
    }
  }

 private:
  static bool Offered(ORZAHashTableType kind) {
    static const bool offered[3] = {
        orza_reliability::KindOffered(Library(), ORZA_TABLE_BASIC),
        orza_reliability::KindOffered(Library(), ORZA_TABLE_COMPACTING),
        orza_reliability::KindOffered(Library(), ORZA_TABLE_MULTIVALUE)};
    return kind <= ORZA_TABLE_MULTIVALUE && offered[kind];
  }
  // A library instance that lives as long as the process, for asking which kinds are offered.
  static ORZALibraryHandle Library() {
    static ORZALibraryHandle library = [] {
      ORZALibraryHandle handle = 0;
      Require(orzaCreate(&handle) == ORZA_OK, "orzaCreate");
      return handle;
    }();
    return library;
  }

  ModelTable* Pick(ByteReader& in) {
    if (tables_.empty()) return nullptr;
    return &tables_[in.u8() % tables_.size()];
  }

  bool Live(ORZATableHandle handle) const {
    for (const ModelTable& table : tables_) {
      if (table.handle == handle) return true;
    }
    return false;
  }

  // Runs `call` with the `nth` next allocation refused (0: none). True if the refusal happened.
  template <class Call>
  static bool WithAllocationFault(unsigned nth, Call&& call) {
    if (nth == 0) {
      call();
      return false;
    }
    orza_host::inject_fault(orza_host::kAllocation, nth, cudaErrorMemoryAllocation);
    call();
    const bool fired = orza_host::fault_fired();
    orza_host::clear_fault();
    return fired;
  }

  void Create(ByteReader& in, unsigned fault_nth = 0) {
    // The high bit chooses the key width, the rest the kind (or, one value in five, no kind).
    const std::uint8_t width_and_kind = in.u8();
    const unsigned key_bits = (width_and_kind & 0x80) != 0 ? 64 : 32;
    const std::uint8_t kind_byte = width_and_kind & 0x7F;
    const auto kind =
        static_cast<ORZAHashTableType>(kind_byte % 5 == 4 ? kind_byte : kind_byte % 5);
    const unsigned entries = in.u16() % (kMaxEntries + 1);
    const std::uint8_t usage_byte = in.u8();
    const float usage =
        usage_byte < 200 ? kSpaceUsages[usage_byte % std::size(kSpaceUsages)] : in.f32();
    // The library's sizing: the product rounded to single precision, then its ceiling, made odd.
    const double ceiling = std::ceil(static_cast<float>(static_cast<double>(usage) * entries));
    const double slots = std::isfinite(ceiling) && ceiling != 0 && std::fmod(ceiling, 2.0) == 0
                             ? ceiling + 1
                             : ceiling;
    // Tables too large for a quick run are skipped, but sizes past 32 bits are refused without
    // allocating anything, so they run.
    if (std::isfinite(slots) && slots > kMaxSlots && slots + 101 <= 4294967295.0) return;

    const ORZAHashTableConfig config{kind, entries, usage};
    ORZATableHandle handle = 0x5EED;
    const std::size_t bytes_before = orza_host::device_bytes_in_use();
    ORZAResult result = ORZA_OK;
    const bool refused_allocation = WithAllocationFault(fault_nth, [&] {
      result = key_bits == 64 ? orzaHash64Table(library_, &handle, &config)
                              : orzaHashTable(library_, &handle, &config);
    });
    const bool valid_usage = std::isfinite(usage) && usage >= 1.03f;
    const std::string what = "create " + orza_reliability::KindName(kind) + " of " +
                             std::to_string(entries) + " " + std::to_string(key_bits) +
                             "-bit keys at " + std::to_string(usage);
    if (refused_allocation) {
      Require(result == ORZA_ERROR_OUT_OF_MEMORY,
              what + " with allocation " + std::to_string(fault_nth) + " refused returned " +
                  std::to_string(result));
    } else if (!Offered(kind)) {
      Require(result == ORZA_ERROR_UNSUPPORTED, what + " was not refused as unsupported");
    } else if (!valid_usage || !(slots + 101 <= 4294967295.0)) {
      Require(result == ORZA_ERROR_FAILED, what + " was not refused");
    } else if (kind == ORZA_TABLE_MULTIVALUE && entries == 0) {
      // A multivalue table is sized for the pairs of its builds; none is no size.
      Require(result == ORZA_ERROR_FAILED, what + " was not refused");
    } else {
      Require(result == ORZA_OK, what + " failed: " + std::to_string(result));
    }
    if (result != ORZA_OK) {
      Require(handle == 0x5EED, what + ": a refusal wrote a handle");
      Require(orza_host::device_bytes_in_use() == bytes_before,
              what + ": a refusal kept device memory");
      return;
    }
    Require(handle != 0 && !Live(handle),
            what + ": handle " + std::to_string(handle) + " is 0 or already in use");
    ModelTable table;
    table.handle = handle;
    table.kind = kind;
    table.key_bits = key_bits;
    table.entry_count = entries;
    tables_.push_back(table);
    CheckLookups(tables_.back(), {0, 1, ReservedKey(key_bits)});
  }

  // A key of `key_bits` from the input: a 32-bit word, or for 64-bit tables two of them.
  static std::uint64_t ReadKey(ByteReader& in, unsigned key_bits) {
    return key_bits == 64 ? in.u64() : in.u32();
  }

  // A batch from the input: keys from a small pool (duplicates), raw words, or the reserved key,
  // at the table's width (strides up to 2^63 for 64-bit keys).
  static Pairs ReadBatch(ByteReader& in, unsigned limit, unsigned key_bits) {
    Pairs batch;
    const unsigned count = in.u16() % (limit + 1);
    const std::uint8_t mode = in.u8();
    const unsigned pool = 1u + in.u8();
    const std::uint64_t stride = std::uint64_t{1} << (in.u8() % key_bits);
    const std::uint64_t mask = key_bits == 64 ? ~std::uint64_t{0} : 0xFFFFFFFFull;
    for (unsigned i = 0; i < count; ++i) {
      std::uint64_t key;
      switch (mode % 4) {
        case 0:
          key = ((in.u8() % pool) * stride) & mask;
          break;
        case 1:
          key = ReadKey(in, key_bits);
          break;
        case 2:
          key = (i * stride) & mask;
          break;
        default:
          key = in.u8() == 0xFF ? ReservedKey(key_bits) : i;
          break;
      }
      batch.keys.push_back(key);
      batch.values.push_back(in.empty() ? i : in.u32());
    }
    return batch;
  }

  void Insert(ByteReader& in, unsigned fault_nth = 0) {
    ModelTable* table = Pick(in);
    if (table == nullptr) return;
    // Up to a little past what the table was sized for.
    const unsigned key_bits = table->key_bits;
    const std::uint64_t reserved_key = ReservedKey(key_bits);
    const Pairs batch = ReadBatch(in, std::min(table->entry_count + 8, kMaxEntries), key_bits);
    const KeysOnDevice keys(batch.keys, key_bits);
    DeviceBuffer<unsigned> values(batch.values);
    const std::size_t bytes_before = orza_host::device_bytes_in_use();
    ORZAResult result = ORZA_OK;
    const bool refused_allocation = WithAllocationFault(fault_nth, [&] {
      result = orza_reliability::InsertOfWidth(table->handle, key_bits, keys.get(), values.get(),
                                               static_cast<unsigned>(batch.keys.size()));
    });
    if (refused_allocation) {
      // Out of memory is an answer: the table is as it was, and so is the model.
      const std::string what = "insert of " + std::to_string(batch.keys.size()) + " pairs into " +
                               orza_reliability::KindName(table->kind) + " with allocation " +
                               std::to_string(fault_nth) + " refused";
      Require(result == ORZA_ERROR_OUT_OF_MEMORY, what + " returned " + std::to_string(result));
      // A refused build may give back the scratch a multivalue table keeps from its creation
      // until its first build, but it keeps nothing it made.
      Require(orza_host::device_bytes_in_use() <= bytes_before, what + ": device memory grew");
      CheckLookups(*table, {reserved_key, 0, reserved_key - 1});
      for (std::size_t i = 0; i < batch.keys.size() && i < 64; ++i) {
        CheckLookups(*table, {batch.keys[i]});
      }
      return;
    }
    bool reserved = false;
    for (std::uint64_t key : batch.keys) reserved |= key == reserved_key;
    const std::string what = "insert of " + std::to_string(batch.keys.size()) + " pairs into " +
                             orza_reliability::KindName(table->kind) + " of " +
                             std::to_string(key_bits) + "-bit keys";
    Require(result == ORZA_OK || result == ORZA_ERROR_FAILED ||
                (table->orphaned && result == ORZA_ERROR_INVALID_HANDLE),
            what + " returned " + std::to_string(result));
    if (reserved && table->kind != ORZA_TABLE_COMPACTING) {
      // The key that marks empty slots cannot be stored; basic and multivalue tables refuse the
      // batch as a whole and keep what they held.
      Require(result != ORZA_OK, what + " accepted the reserved key");
    } else if (result == ORZA_OK) {
      // A compacting table drops the reserved key and holds the others.
      table->exact = true;
      table->contents = Pairs{};
      for (std::size_t i = 0; i < batch.keys.size(); ++i) {
        if (batch.keys[i] == reserved_key) continue;
        table->contents.keys.push_back(batch.keys[i]);
        table->contents.values.push_back(batch.values[i]);
      }
    } else if (table->kind == ORZA_TABLE_BASIC) {
      // What the last attempt placed stays in the table.
      table->exact = false;
      table->contents = batch;
    } else if (table->kind == ORZA_TABLE_MULTIVALUE) {
      // Refusals (more pairs than the table was sized for, a library instance that is gone for
      // the plans) leave the last build; an insertion that failed for good leaves no records.
      Require(!batch.keys.empty(), what + ": an empty batch failed");
      const bool refused = batch.keys.size() > table->entry_count || table->orphaned;
      if (!refused) {
        table->exact = true;
        table->contents = Pairs{};
      }
    } else {
      // A failed compacting build has new hash constants over the last build's slots: it
      // promises no answers until the next successful build.
      table->exact = false;
      table->contents = Pairs{};
    }
    CheckLookups(*table, {reserved_key, 0, reserved_key - 1});
  }

  void Retrieve(ByteReader& in) {
    ModelTable* table = Pick(in);
    if (table == nullptr) return;
    std::vector<std::uint64_t> queries(in.u8());
    for (std::uint64_t& query : queries) {
      query = in.u8() == 0xFF ? ReservedKey(table->key_bits) : ReadKey(in, table->key_bits);
    }
    CheckLookups(*table, queries);
  }

  void Destroy(ByteReader& in) {
    ModelTable* table = Pick(in);
    if (table == nullptr) return;
    const ORZATableHandle handle = table->handle;
    // The library argument is not used: any value works.
    Require(orzaDestroyHashTable(in.u8(), handle) == ORZA_OK, "destroy of a live table");
    tables_.erase(tables_.begin() + (table - tables_.data()));
    destroyed_.push_back(handle);
    ForeignHandle(handle);
  }

  // A handle that designates no live table is refused by every function, and nothing is written.
  void ForeignHandle(ORZATableHandle handle) {
    if (Live(handle)) return;
    DeviceBuffer<unsigned> buffer(4);
    unsigned size = 77;
    unsigned* values = nullptr;
    const std::string what = "foreign handle " + std::to_string(handle);
    Require(orzaHashInsert(handle, buffer.get(), buffer.get(), 1) == ORZA_ERROR_INVALID_HANDLE,
            what + ": insert");
    Require(orzaHashRetrieve(handle, buffer.get(), buffer.get(), 1) == ORZA_ERROR_INVALID_HANDLE,
            what + ": retrieve");
    const auto* wide = reinterpret_cast<const unsigned long long*>(buffer.get());
    Require(orzaHash64Insert(handle, wide, buffer.get(), 1) == ORZA_ERROR_INVALID_HANDLE &&
                orzaHash64Retrieve(handle, wide, buffer.get(), 1) == ORZA_ERROR_INVALID_HANDLE,
            what + ": 64-bit insert or retrieve");
    Require(orzaMultivalueHashGetValuesSize(handle, &size) == ORZA_ERROR_INVALID_HANDLE &&
                orzaMultivalueHashGetAllValues(handle, &values) == ORZA_ERROR_INVALID_HANDLE,
            what + ": getters");
    Require(size == 77 && values == nullptr, what + ": a getter wrote");
    Require(orzaDestroyHashTable(library_, handle) == ORZA_ERROR_INVALID_HANDLE,
            what + ": destroy");
  }

  // The tables outlive the library instance they were made for; new tables use a new one.
  void ReplaceLibrary() {
    const ORZALibraryHandle old = library_;
    Require(orzaDestroy(old) == ORZA_OK, "orzaDestroy");
    Require(orzaDestroy(old) == ORZA_ERROR_INVALID_HANDLE, "second orzaDestroy");
    const ORZAHashTableConfig config{ORZA_TABLE_BASIC, 10, 1.25f};
    ORZATableHandle handle = 0x5EED;
    Require(orzaHashTable(old, &handle, &config) == ORZA_ERROR_INVALID_HANDLE && handle == 0x5EED,
            "create on a destroyed library");
    Require(orzaCreate(&library_) == ORZA_OK, "orzaCreate");
    for (ModelTable& table : tables_) table.orphaned = true;
  }

  void NullArguments() {
    const ORZAHashTableConfig config{ORZA_TABLE_BASIC, 10, 1.25f};
    ORZATableHandle handle = 0x5EED;
    Require(orzaHashTable(library_, nullptr, &config) == ORZA_ERROR_INVALID_HANDLE,
            "create with a null handle output");
    Require(
        orzaHashTable(library_, &handle, nullptr) == ORZA_ERROR_INVALID_HANDLE && handle == 0x5EED,
        "create with a null configuration");
  }

  // An array that is null, shorter than the count, in host memory or freed, passed to an insert
  // or a lookup of a live table with a count of 1 or more: refused before anything changes.
  void BadArrays(const ModelTable& table, ByteReader& in) {
    const std::uint8_t choice = in.u8();
    const bool insert = (choice & 1) != 0;
    const unsigned fault = (choice >> 1) % 4;
    // A compacting table reads no values: its values argument is never a bad array.
    const bool first = (choice & 8) != 0 || (insert && table.kind == ORZA_TABLE_COMPACTING);
    const unsigned count = 1u + in.u16() % 512;
    const std::size_t key_bytes = table.key_bits / 8;
    const std::size_t element = first                                            ? key_bytes
                                : !insert && table.kind == ORZA_TABLE_MULTIVALUE ? sizeof(uint2)
                                                                                 : sizeof(unsigned);
    // Room for count keys of either width, and for count uint2 results.
    DeviceBuffer<unsigned> good(count * key_bytes / sizeof(unsigned)), second(count * 2);
    std::vector<unsigned> host(count * 2);
    DeviceBuffer<unsigned> short_array(in.u16() % count * element / sizeof(unsigned));
    unsigned* freed = nullptr;
    if (fault == 3) {
      Require(cudaMalloc(&freed, count * element) == cudaSuccess && cudaFree(freed) == cudaSuccess,
              "a block to free");
    }
    unsigned* bad = fault == 0   ? nullptr
                    : fault == 1 ? short_array.get()
                    : fault == 2 ? host.data()
                                 : freed;
    unsigned* keys = first ? bad : good.get();
    unsigned* other = first ? second.get() : bad;
    const std::size_t bytes_before = orza_host::device_bytes_in_use();
    const ORZAResult result =
        insert
            ? orza_reliability::InsertOfWidth(table.handle, table.key_bits, keys, other, count)
            : orza_reliability::RetrieveOfWidth(table.handle, table.key_bits, keys, other, count);
    const std::string what = std::string(insert ? "insert" : "lookup") + " with bad array " +
                             std::to_string(fault) + (first ? " as keys" : " as second array") +
                             " of " + std::to_string(count) + " into " +
                             orza_reliability::KindName(table.kind) + " of " +
                             std::to_string(table.key_bits) + "-bit keys";
    Require(result == ORZA_ERROR_INVALID_ARGUMENT, what + " returned " + std::to_string(result));
    Require(orza_host::device_bytes_in_use() == bytes_before, what + ": device memory changed");
    CheckLookups(table, {0, 1, ReservedKey(table.key_bits)});
  }

  // The distinct keys: refused for a basic table with the outputs untouched; for the other kinds
  // U keys, none reserved and none twice, in ascending order for a multivalue table and in
  // dense-index order for a compacting one, and exactly the model's keys after a build that
  // succeeded.
  void CheckDistinctKeys(const ModelTable& table) {
    unsigned size = 0xABCDu;
    const std::uint64_t reserved_key = ReservedKey(table.key_bits);
    const std::size_t key_bytes = table.key_bits / 8;
    unsigned long long marker = 0;
    void* keys = &marker;
    const ORZAResult size_result = orzaHashGetKeysSize(table.handle, &size);
    ORZAResult keys_result, null_result;
    if (table.key_bits == 64) {
      keys_result =
          orzaHash64GetAllKeys(table.handle, reinterpret_cast<unsigned long long**>(&keys));
      null_result = orzaHash64GetAllKeys(table.handle, nullptr);
    } else {
      keys_result = orzaHashGetAllKeys(table.handle, reinterpret_cast<unsigned**>(&keys));
      null_result = orzaHashGetAllKeys(table.handle, nullptr);
    }
    const std::string what = "distinct keys of " + orza_reliability::KindName(table.kind) + " of " +
                             std::to_string(table.key_bits) + "-bit keys";
    Require(orzaHashGetKeysSize(table.handle, nullptr) != ORZA_OK && null_result != ORZA_OK,
            what + ": a null output was accepted");
    if (table.kind == ORZA_TABLE_BASIC) {
      Require(size_result == ORZA_ERROR_UNSUPPORTED && keys_result == ORZA_ERROR_UNSUPPORTED,
              what + " were not refused");
      Require(size == 0xABCDu && keys == &marker, what + ": a refusal wrote its output");
      return;
    }
    Require(size_result == ORZA_OK && keys_result == ORZA_OK, what + " were refused");
    if (!table.exact) return;  // a failed build promises no keys
    Require((size == 0) == (keys == nullptr),
            what + ": " + std::to_string(size) + " keys at " + (keys ? "an address" : "null"));
    std::vector<std::uint64_t> held(size);
    if (size != 0) {
      std::vector<unsigned char> bytes(size * key_bytes);
      Require(cudaMemcpy(bytes.data(), keys, bytes.size(), cudaMemcpyDeviceToHost) == cudaSuccess,
              what + ": reading them");
      for (unsigned i = 0; i < size; ++i) {
        if (table.key_bits == 64) {
          std::memcpy(&held[i], bytes.data() + i * key_bytes, key_bytes);
        } else {
          unsigned narrow;
          std::memcpy(&narrow, bytes.data() + i * key_bytes, key_bytes);
          held[i] = narrow;
        }
      }
    }
    std::vector<std::uint64_t> expected;
    for (std::uint64_t key : table.contents.keys) {
      if (key != reserved_key) expected.push_back(key);
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::vector<std::uint64_t> sorted = held;
    std::sort(sorted.begin(), sorted.end());
    Require(sorted == expected, what + ": " + std::to_string(size) + " keys, expected " +
                                    std::to_string(expected.size()) + " distinct");
    if (table.kind == ORZA_TABLE_MULTIVALUE) {
      Require(held == sorted, what + ": not in ascending order");
      return;
    }
    // Compacting: the key at position i has dense index i.
    if (size == 0) return;
    const KeysOnDevice device_keys(held, table.key_bits);
    DeviceBuffer<unsigned> indices(size);
    Require(orza_reliability::RetrieveOfWidth(table.handle, table.key_bits, device_keys.get(),
                                              indices.get(), size) == ORZA_OK,
            what + ": their lookup");
    const std::vector<unsigned> answered = indices.Read();
    for (unsigned i = 0; i < size; ++i) {
      Require(answered[i] == i, what + ": key " + std::to_string(held[i]) + " at position " +
                                    std::to_string(i) + " has index " +
                                    std::to_string(answered[i]));
    }
  }

  // Handles of one kind are refused as another's: a library or plan as a table, a table as a
  // library or plan. Nothing changes, and each still works as what it is.
  void WrongKindHandles(ByteReader& in) {
    ORZAPlanHandle plan = 0;
    Require(orzaPlan(library_, &plan,
                     {ORZA_SCAN, ORZA_ADD, ORZA_UINT, ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE},
                     4, 1, 0) == ORZA_OK,
            "orzaPlan");
    ForeignHandle(library_);
    ForeignHandle(plan);
    if (ModelTable* table = Pick(in)) {
      const ORZATableHandle handle = table->handle;
      const std::string what = "table handle " + std::to_string(handle);
      DeviceBuffer<unsigned> a(4), b(4);
      cudaDeviceProp properties{};
      Require(orzaScan(handle, a.get(), b.get(), 4) == ORZA_ERROR_INVALID_HANDLE &&
                  orzaSort(handle, a.get(), b.get(), 4) == ORZA_ERROR_INVALID_HANDLE &&
                  orzaDestroyPlan(handle) == ORZA_ERROR_INVALID_HANDLE,
              what + " as a plan");
      const ORZAHashTableConfig config{ORZA_TABLE_BASIC, 10, 1.25f};
      ORZATableHandle made = 0x5EED;
      ORZAPlanHandle planned = 0x5EED;
      Require(orzaGetDeviceProperties(handle, &properties) == ORZA_ERROR_INVALID_HANDLE &&
                  orzaHashTable(handle, &made, &config) == ORZA_ERROR_INVALID_HANDLE &&
                  orzaHash64Table(handle, &made, &config) == ORZA_ERROR_INVALID_HANDLE &&
                  made == 0x5EED &&
                  orzaPlan(
                      handle, &planned,
                      {ORZA_SCAN, ORZA_ADD, ORZA_UINT, ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE},
                      4, 1, 0) == ORZA_ERROR_INVALID_HANDLE &&
                  orzaDestroy(handle) == ORZA_ERROR_INVALID_HANDLE,
              what + " as a library");
      CheckLookups(*table, {0, 1, ReservedKey(table->key_bits)});
    }
    DeviceBuffer<unsigned> a(4), b(4);
    Require(orzaScan(plan, a.get(), b.get(), 4) == ORZA_OK, "the plan after its misuse");
    Require(orzaDestroyPlan(plan) == ORZA_OK, "orzaDestroyPlan");
  }

  ORZALibraryHandle library_ = 0;
  std::size_t bytes_at_start_ = 0;
  std::vector<ModelTable> tables_;
  std::vector<ORZATableHandle> destroyed_;
};

}  // namespace
}  // namespace orza_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same input draws the same hash constants, whatever ran before it.
  Kesto::CuckooHashing::SeedRandom(5489u);
  orza_fuzz::ByteReader in(data, size);
  orza_fuzz::Session session;
  for (int operations = 0; !in.empty() && operations < 64; ++operations) session.Run(in);
  return 0;
}
