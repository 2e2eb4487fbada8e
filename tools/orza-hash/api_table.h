// The jobs' door to the library: a primitives-library instance and one table, made, used and
// destroyed only through the exported functions, as a calling program uses them.
#pragma once

#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "orza_support/table_handle.h"

namespace orza_tool {

class ApiTable {
 public:
  // Creates the instance and the table; on a refusal prints why and leaves created() false.
  ApiTable(ORZAHashTableType type, unsigned entry_count, float space_usage);
  ~ApiTable();
  ApiTable(const ApiTable&) = delete;
  ApiTable& operator=(const ApiTable&) = delete;

  bool created() const { return table_.held(); }

  // orzaHashInsert, waiting for the device; prints why when the build did not succeed.
  bool Insert(const unsigned* keys, const unsigned* values, unsigned count);
  // orzaHashRetrieve into `results`, waiting for the device.
  void Retrieve(const unsigned* keys, void* results, unsigned count);
  // The distinct keys (compacting, multivalue) and grouped values (multivalue), on the host.
  std::vector<unsigned> Keys();
  std::vector<unsigned> Values();

 private:
  ORZALibraryHandle library_ = 0;
  orza_support::TableHandle table_;
};

}  // namespace orza_tool
