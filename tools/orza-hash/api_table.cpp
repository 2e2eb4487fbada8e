/*
 * Runs one table through the library's exported functions on behalf of a job. The constructor
 * creates the library instance and then the table in it. A refusal there is printed and leaves no
 * table, so created() must be checked before any other call. A failed build is reported by
 * returning false, whereas a refused lookup or array read ends the process with kFailed.
 */
#include "api_table.h"

#include <cstdio>
#include <cstdlib>

#include "device_array.h"
#include "jobs.h"
#include "orza_support/result_names.h"

namespace orza_tool {

using orza_support::ResultName;

namespace {

// A refused call the job cannot go on from: says which and ends the tool.
void Require(ORZAResult result, const char* what) {
  if (result == ORZA_OK) return;
  std::fprintf(stderr, "orza-hash: %s was refused: %s\n", what, ResultName(result));
  std::exit(kFailed);
}

// A table's array, on the host; ends the tool when it could not be read.
std::vector<unsigned> Download(const orza_support::TableArray& array) {
  // Checked first, because the count and the data pointer are used only after a successful result.
  Require(array.result, array.refused_step);
  std::vector<unsigned> host(array.count);
  DeviceArray<unsigned>::Borrow(array.data, array.count).CopyTo(host.data());
  return host;
}

}  // namespace

ApiTable::ApiTable(ORZAHashTableType type, unsigned entry_count, float space_usage) {
  const ORZAResult instance = orzaCreate(&library_);
  if (instance != ORZA_OK) {
    std::fprintf(stderr, "orza-hash: no primitives library instance: %s\n", ResultName(instance));
    library_ = 0;
    return;
  }
  const ORZAResult result = table_.Create(library_, type, entry_count, space_usage);
  if (result != ORZA_OK) {
    std::fprintf(stderr, "orza-hash: the table of %u entries at space usage %.2f was refused: %s\n",
                 entry_count, static_cast<double>(space_usage), ResultName(result));
  }
}

// The table goes before the instance it was created in. Member destructors run after this body, so
// leaving the table to its own would reverse that order.
ApiTable::~ApiTable() {
  (void)table_.Destroy();
  if (library_ != 0) orzaDestroy(library_);
}

bool ApiTable::Insert(const unsigned* keys, const unsigned* values, unsigned count) {
  const ORZAResult result = orzaHashInsert(table_.get(), keys, values, count);
  // Waits before looking at the result, so a failed build is also followed by a synchronised
  // device.
  CheckCuda(cudaDeviceSynchronize(), "build");
  if (result == ORZA_OK) return true;
  std::fprintf(stderr, "orza-hash: the build did not succeed: %s\n", ResultName(result));
  return false;
}

void ApiTable::Retrieve(const unsigned* keys, void* results, unsigned count) {
  Require(orzaHashRetrieve(table_.get(), keys, results, count), "the lookup");
  CheckCuda(cudaDeviceSynchronize(), "lookup");
}

std::vector<unsigned> ApiTable::Keys() {
  return Download(orza_support::DistinctKeys(table_.get()));
}

std::vector<unsigned> ApiTable::Values() {
  return Download(orza_support::GroupedValues(table_.get()));
}

}  // namespace orza_tool
