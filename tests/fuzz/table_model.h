// What the fuzzer expects of the tables it made: for each live handle, its kind, its key width and
// what a lookup may answer. Keys are held as 64-bit words for both widths. Every check aborts the
// process with a message on a violation, so that libFuzzer keeps the input that caused it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "key_batches.h"
#include "orza_hash.h"
#include "support/device_buffer.h"

namespace orza_fuzz {

[[noreturn]] void Violation(const std::string& what);
void Require(bool condition, const std::string& what);

// Pairs as a batch holds them, with keys of either width.
struct Pairs {
  std::vector<std::uint64_t> keys;
  std::vector<unsigned> values;
};

// The key that marks empty slots in tables of `key_bits`.
constexpr std::uint64_t ReservedKey(unsigned key_bits) {
  return key_bits == 64 ? 0xFFFFFFFFFFFFFFFFull : 0xFFFFFFFFull;
}

struct ModelTable {
  ORZATableHandle handle = 0;
  ORZAHashTableType kind = ORZA_TABLE_BASIC;
  unsigned key_bits = 32;  // 32: the orzaHash functions; 64: the orzaHash64 ones
  unsigned entry_count = 0;
  // Exact: lookups answer exactly `contents` (empty before the first build). Otherwise the last
  // build failed and lookups may answer only what `contents` (its batch) holds, or miss.
  bool exact = true;
  Pairs contents;
  // Made for a library instance that has since been destroyed.
  bool orphaned = false;
};

// Keys of the table's width in device memory (keys of a 32-bit table are taken modulo 2^32).
class KeysOnDevice {
 public:
  KeysOnDevice(const std::vector<std::uint64_t>& keys, unsigned key_bits);
  const void* get() const {
    return key_bits_ == 64 ? static_cast<const void*>(wide_.get())
                           : static_cast<const void*>(narrow_.get());
  }

 private:
  unsigned key_bits_;
  orza_test::DeviceBuffer<unsigned> narrow_;
  orza_test::DeviceBuffer<unsigned long long> wide_;
};

// Looks `queries` up in `table` through the interface and checks every answer against the model.
void CheckLookups(const ModelTable& table, const std::vector<std::uint64_t>& queries);

// Checks the multivalue getters of `table` (or their refusal for the other kinds).
void CheckGetters(const ModelTable& table);

// The key-taking functions of the other key width refuse `table` and write nothing.
void CheckOtherWidthRefused(const ModelTable& table);

}  // namespace orza_fuzz
