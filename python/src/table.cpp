#include "table.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "out_of_memory.h"

namespace orza_python {

namespace {

void Check(ORZAResult result, const char* what) {
  if (result == ORZA_OK) return;
  if (result == ORZA_ERROR_OUT_OF_MEMORY) {
    throw OutOfMemory(std::string("orza_hash: ") + what +
                      ": device memory could not be had; nothing was changed");
  }
  if (result == ORZA_ERROR_DEVICE_ERROR_PENDING) {
    // The error is the caller's (CuPy's, Numba's...): it stays pending for them.
    throw std::runtime_error(std::string("orza_hash: ") + what +
                             " was refused: a device error was pending before the call (" +
                             cudaGetErrorString(cudaPeekAtLastError()) + ")");
  }
  (void)cudaGetLastError();
  throw std::runtime_error(std::string("orza_hash: ") + what + " was refused (result " +
                           std::to_string(static_cast<unsigned>(result)) + ")");
}

}  // namespace

Table::Table(ORZAHashTableType kind, unsigned entry_count, float space_usage)
    : library_(LibraryInstance::Shared()), kind_(kind) {
  const ORZAHashTableConfig config{kind, entry_count, space_usage};
  const ORZAResult result = orzaHashTable(library_->handle(), &handle_, &config);
  if (result == ORZA_OK) return;
  if (result == ORZA_ERROR_OUT_OF_MEMORY) {
    throw OutOfMemory("orza_hash: no table of " + std::to_string(entry_count) +
                      " entries at space usage " + std::to_string(space_usage) +
                      " could be made: the device memory for it could not be had");
  }
  if (result == ORZA_ERROR_FAILED) {
    (void)cudaGetLastError();
    throw std::runtime_error("orza_hash: no table of " + std::to_string(entry_count) +
                             " entries at space usage " + std::to_string(space_usage) +
                             " could be made");
  }
  Check(result, "creating a table");
}

Table::~Table() {
  if (handle_ != 0) orzaDestroyHashTable(library_->handle(), handle_);
}

bool Table::Insert(const DeviceWords& keys, const DeviceWords* values) {
  if (keys.size() > 0xFFFFFFFFu) {
    throw std::length_error("orza_hash: a build takes at most 4294967295 keys");
  }
  // Compacting tables ignore values; the keys stand in, device memory of the same length.
  const unsigned* value_words = values != nullptr ? values->data() : keys.data();
  const ORZAResult result =
      orzaHashInsert(handle_, keys.data(), value_words, static_cast<unsigned>(keys.size()));
  if (result == ORZA_ERROR_FAILED) {
    (void)cudaGetLastError();
    return false;
  }
  Check(result, "building the table");
  return true;
}

DeviceWords Table::Retrieve(const DeviceWords& queries) const {
  const std::size_t words_per_query = kind_ == ORZA_TABLE_MULTIVALUE ? 2 : 1;
  if (queries.size() > SIZE_MAX / sizeof(unsigned) / words_per_query) {
    throw OutOfMemory("orza_hash: the results of " + std::to_string(queries.size()) +
                      " queries do not fit the address space");
  }
  DeviceWords results = DeviceWords::Allocate(queries.size() * words_per_query);
  // Counts cross the interface as 32-bit words: longer arrays go in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 31;
  for (std::size_t first = 0; first < queries.size(); first += kPiece) {
    const std::size_t count = std::min(kPiece, queries.size() - first);
    Check(orzaHashRetrieve(handle_, queries.data() + first,
                           results.data() + first * words_per_query, static_cast<unsigned>(count)),
          "a lookup");
  }
  if (queries.size() != 0) CheckRuntime(cudaDeviceSynchronize(), "a lookup");
  return results;
}

DeviceWords Table::Values() const {
  unsigned count = 0;
  unsigned* values = nullptr;
  Check(orzaMultivalueHashGetValuesSize(handle_, &count), "reading the value count");
  Check(orzaMultivalueHashGetAllValues(handle_, &values), "reading the values");
  return CopyWords(values, count);
}

unsigned Table::KeyCount() const {
  unsigned count = 0;
  Check(orzaHashGetKeysSize(handle_, &count), "reading the key count");
  return count;
}

DeviceWords Table::Keys() const {
  const unsigned count = KeyCount();
  unsigned* keys = nullptr;
  Check(orzaHashGetAllKeys(handle_, &keys), "reading the keys");
  return CopyWords(keys, count);
}

}  // namespace orza_python
