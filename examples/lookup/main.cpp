// Builds a basic table and looks keys up through the installed orza_hash32, the way a calling
// program does: device arrays, a library instance, a table handle, result codes.
#include <cstdio>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "orza_runtime.h"

namespace {

// Returns 1 so that main can report a failure and exit with that status in one statement; an
// ORZAResult converts to `code` implicitly.
int Fail(const char* what, unsigned code) {
  std::fprintf(stderr, "lookup: %s failed (%u)\n", what, code);
  return 1;
}

}  // namespace

int main() {
  constexpr unsigned kCount = 100000;
  std::vector<unsigned> keys(kCount), values(kCount), queries(2 * kCount);
  for (unsigned i = 0; i < kCount; ++i) {
    // The largest key is 199998, so the unstorable key 0xFFFFFFFF never occurs, and no key
    // repeats.
    keys[i] = 2 * i;  // even keys are stored, odd keys are not
    // Both operands are below 2^17, so no stored value can equal ORZA_HASH_KEY_NOT_FOUND and pass
    // for a miss.
    values[i] = i ^ 0xABCDu;
    // Hits and misses alternate: i = 3 puts stored key 6 at position 6 and absent key 7 at
    // position 7.
    queries[2 * i] = keys[i];
    queries[2 * i + 1] = keys[i] + 1;
  }

  unsigned *device_keys, *device_values, *device_queries, *device_results;
  cudaMalloc(&device_keys, kCount * sizeof(unsigned));
  cudaMalloc(&device_values, kCount * sizeof(unsigned));
  cudaMalloc(&device_queries, 2 * kCount * sizeof(unsigned));
  cudaMalloc(&device_results, 2 * kCount * sizeof(unsigned));
  cudaMemcpy(device_keys, keys.data(), kCount * sizeof(unsigned), cudaMemcpyHostToDevice);
  cudaMemcpy(device_values, values.data(), kCount * sizeof(unsigned), cudaMemcpyHostToDevice);
  cudaMemcpy(device_queries, queries.data(), 2 * kCount * sizeof(unsigned), cudaMemcpyHostToDevice);

  ORZALibraryHandle library;
  if (ORZAResult r = orzaCreate(&library); r != ORZA_OK) return Fail("orzaCreate", r);
  // Asks for 1.25 slots per entry, about 125000 for these 100000 keys.
  const ORZAHashTableConfig config{ORZA_TABLE_BASIC, kCount, 1.25f};
  ORZATableHandle table;
  if (ORZAResult r = orzaHashTable(library, &table, &config); r != ORZA_OK) {
    return Fail("orzaHashTable", r);
  }
  if (ORZAResult r = orzaHashInsert(table, device_keys, device_values, kCount); r != ORZA_OK) {
    return Fail("orzaHashInsert", r);
  }
  if (ORZAResult r = orzaHashRetrieve(table, device_queries, device_results, 2 * kCount);
      r != ORZA_OK) {
    return Fail("orzaHashRetrieve", r);
  }
  std::vector<unsigned> results(2 * kCount);
  // The lookup may still be queued when its call returns; this blocking copy follows it on the
  // default stream, so the results are complete here.
  cudaMemcpy(results.data(), device_results, 2 * kCount * sizeof(unsigned), cudaMemcpyDeviceToHost);

  unsigned wrong = 0;
  for (unsigned i = 0; i < kCount; ++i) {
    // Each comparison adds 0 or 1, so stored and absent keys count alike.
    wrong += results[2 * i] != values[i];
    wrong += results[2 * i + 1] != ORZA_HASH_KEY_NOT_FOUND;
  }

  orzaDestroyHashTable(library, table);
  orzaDestroy(library);
  cudaFree(device_keys);
  cudaFree(device_values);
  cudaFree(device_queries);
  cudaFree(device_results);

  std::printf("lookup: %u queries, %u wrong answers\n", 2 * kCount, wrong);
  // A wrong answer also fails the process, so a script can rely on the exit status.
  return wrong == 0 ? 0 : 1;
}
