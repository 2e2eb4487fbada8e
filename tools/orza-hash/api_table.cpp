#include "api_table.h"

#include <cstdio>
#include <cstdlib>

#include "device_array.h"
#include "jobs.h"

namespace orza_tool {

namespace {

// A refused call the job cannot go on from: says which and ends the tool.
void Require(ORZAResult result, const char* what) {
  if (result == ORZA_OK) return;
  std::fprintf(stderr, "orza-hash: %s was refused: %s\n", what, ResultName(result));
  std::exit(kFailed);
}

std::vector<unsigned> Download(const unsigned* device, unsigned count) {
  std::vector<unsigned> host(count);
  if (count != 0) {
    CheckCuda(cudaMemcpy(host.data(), device, sizeof(unsigned) * count, cudaMemcpyDeviceToHost),
              "copy from the device");
  }
  return host;
}

}  // namespace

const char* ResultName(ORZAResult result) {
  switch (result) {
    case ORZA_OK:
      return "ORZA_OK (0)";
    case ORZA_ERROR_INVALID_HANDLE:
      return "ORZA_ERROR_INVALID_HANDLE (1)";
    case ORZA_ERROR_UNSUPPORTED:
      return "ORZA_ERROR_UNSUPPORTED (2)";
    case ORZA_ERROR_INVALID_ARGUMENT:
      return "ORZA_ERROR_INVALID_ARGUMENT (3)";
    case ORZA_ERROR_OUT_OF_MEMORY:
      return "ORZA_ERROR_OUT_OF_MEMORY (4)";
    case ORZA_ERROR_DEVICE_ERROR_PENDING:
      return "ORZA_ERROR_DEVICE_ERROR_PENDING (5)";
    case ORZA_ERROR_FAILED:
      return "ORZA_ERROR_FAILED (9999)";
  }
  return "an unknown result";
}

ApiTable::ApiTable(ORZAHashTableType type, unsigned entry_count, float space_usage) {
  const ORZAResult instance = orzaCreate(&library_);
  if (instance != ORZA_OK) {
    std::fprintf(stderr, "orza-hash: no primitives library instance: %s\n", ResultName(instance));
    library_ = 0;
    return;
  }
  const ORZAHashTableConfig config{type, entry_count, space_usage};
  const ORZAResult result = orzaHashTable(library_, &table_, &config);
  if (result != ORZA_OK) {
    std::fprintf(stderr, "orza-hash: the table of %u entries at space usage %.2f was refused: %s\n",
                 entry_count, static_cast<double>(space_usage), ResultName(result));
    table_ = 0;
  }
}

ApiTable::~ApiTable() {
  if (table_ != 0) orzaDestroyHashTable(library_, table_);
  if (library_ != 0) orzaDestroy(library_);
}

bool ApiTable::Insert(const unsigned* keys, const unsigned* values, unsigned count) {
  const ORZAResult result = orzaHashInsert(table_, keys, values, count);
  CheckCuda(cudaDeviceSynchronize(), "build");
  if (result == ORZA_OK) return true;
  std::fprintf(stderr, "orza-hash: the build did not succeed: %s\n", ResultName(result));
  return false;
}

void ApiTable::Retrieve(const unsigned* keys, void* results, unsigned count) {
  Require(orzaHashRetrieve(table_, keys, results, count), "the lookup");
  CheckCuda(cudaDeviceSynchronize(), "lookup");
}

std::vector<unsigned> ApiTable::Keys() {
  unsigned count = 0;
  unsigned* keys = nullptr;
  Require(orzaHashGetKeysSize(table_, &count), "reading the key count");
  Require(orzaHashGetAllKeys(table_, &keys), "reading the keys");
  return Download(keys, count);
}

std::vector<unsigned> ApiTable::Values() {
  unsigned count = 0;
  unsigned* values = nullptr;
  Require(orzaMultivalueHashGetValuesSize(table_, &count), "reading the value count");
  Require(orzaMultivalueHashGetAllValues(table_, &values), "reading the values");
  return Download(values, count);
}

}  // namespace orza_tool
