/*
 * Wraps one device hash table: builds it from arrays of keys and values, answers lookups, copies
 * its contents out and aggregates values by key. The key width is fixed at construction; the
 * public methods that take or return keys check it first, and those that take keys then share one
 * template for both widths, where overloads pick the matching C function. Result codes turn into
 * exceptions, except that a failed build is reported as false.
 */
#include "table.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "orza_support/result_names.h"
#include "out_of_memory.h"

namespace orza_python {

namespace {

// Returns on success and throws otherwise; `what` names the step and starts the sentence of the
// message.
void Check(ORZAResult result, const char* what) {
  if (result == ORZA_OK) return;
  if (result == ORZA_ERROR_OUT_OF_MEMORY) {
    throw OutOfMemory(std::string("orza_hash: ") + what +
                      ": device memory could not be had; nothing was changed");
  }
  // The error text is read with cudaPeekAtLastError, which does not clear the error as
  // cudaGetLastError would.
  if (result == ORZA_ERROR_DEVICE_ERROR_PENDING) {
    // The error is the caller's (CuPy's, Numba's...): it stays pending for them.
    throw std::runtime_error(std::string("orza_hash: ") + what +
                             " was refused: a device error was pending before the call (" +
                             cudaGetErrorString(cudaPeekAtLastError()) + ")");
  }
  (void)cudaGetLastError();
  // The CUDA error state has just been cleared; otherwise an error left by this failure could make
  // the next call look as if one had been pending before it.
  throw std::runtime_error(std::string("orza_hash: ") + what +
                           " was refused: " + orza_support::ResultName(result));
}

}  // namespace

// The shared library instance is obtained before the body runs, because creating the table needs
// its handle. If any step throws, no Table object comes into being.
Table::Table(ORZAHashTableType kind, unsigned entry_count, float space_usage, unsigned key_bits)
    : library_(LibraryInstance::Shared()) {
  if (key_bits != 32 && key_bits != 64) {
    throw std::invalid_argument("orza_hash: tables hold keys of 32 or 64 bits, not " +
                                std::to_string(key_bits));
  }
  const ORZAResult result =
      table_.Create(library_->handle(), kind, entry_count, space_usage, key_bits);
  if (result == ORZA_OK) return;
  // Handled here rather than in Check so that the message can give the size that was asked for.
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
  // Success has returned already, so this throws for whatever result is left.
  Check(result, "creating a table");
}

// Compares with the width the table itself reports, so there is no second copy of it to keep in
// step.
void Table::CheckWidth(unsigned bits, const char* what) const {
  if (bits == table_.key_bits()) return;
  throw std::invalid_argument("orza_hash: " + std::string(what) + " of " + std::to_string(bits) +
                              " bits given to a table of " + std::to_string(table_.key_bits()) +
                              "-bit keys");
}

namespace {

// Overloads on the key pointer let the templates below stay free of the width: the array's element
// type picks the C function at compile time. Nothing here compares it with the table's width, so
// CheckWidth has to come first.
ORZAResult InsertInto(ORZATableHandle table, const unsigned* keys, const unsigned* values,
                      unsigned count) {
  return orzaHashInsert(table, keys, values, count);
}
ORZAResult InsertInto(ORZATableHandle table, const unsigned long long* keys, const unsigned* values,
                      unsigned count) {
  return orzaHash64Insert(table, keys, values, count);
}
// The same choice by pointer type, for lookups.
ORZAResult RetrieveFrom(ORZATableHandle table, const unsigned* keys, unsigned* results,
                        unsigned count) {
  return orzaHashRetrieve(table, keys, results, count);
}
ORZAResult RetrieveFrom(ORZATableHandle table, const unsigned long long* keys, unsigned* results,
                        unsigned count) {
  return orzaHash64Retrieve(table, keys, results, count);
}

}  // namespace

// Returns false when the library reports that the build failed, which the caller can act on; other
// failures throw.
template <class KeyArray>
bool Table::InsertKeys(const KeyArray& keys, const DeviceWords* values) {
  // The count is passed as a 32-bit word, and 2^32 keys would be cast to 0. A build is one call,
  // so it is refused rather than cut into pieces as lookups are.
  if (keys.size() > 0xFFFFFFFFu) {
    throw std::length_error("orza_hash: a build takes at most 4294967295 keys");
  }
  // Compacting tables ignore values; the keys stand in, device memory at least as long.
  const unsigned* value_words =
      values != nullptr ? values->get() : reinterpret_cast<const unsigned*>(keys.get());
  const ORZAResult result =
      InsertInto(table_.get(), keys.get(), value_words, static_cast<unsigned>(keys.size()));
  // Taken out before Check, which would throw for it.
  if (result == ORZA_ERROR_FAILED) {
    (void)cudaGetLastError();
    return false;
  }
  Check(result, "building the table");
  return true;
}

bool Table::Insert(const DeviceWords& keys, const DeviceWords* values) {
  CheckWidth(32, "keys");
  return InsertKeys(keys, values);
}

bool Table::Insert(const DeviceKeys64& keys, const DeviceWords* values) {
  CheckWidth(64, "keys");
  return InsertKeys(keys, values);
}

// Each query gets a fixed number of result words that depends on the kind of table, so the results
// of query i start at word i * words_per_query.
template <class KeyArray>
DeviceWords Table::RetrieveKeys(const KeyArray& queries) const {
  const std::size_t words_per_query = orza_support::ResultWords(table_.kind());
  // Divides instead of multiplying, since the product in bytes could wrap around and lead to an
  // array that is too small.
  if (queries.size() > SIZE_MAX / sizeof(unsigned) / words_per_query) {
    throw OutOfMemory("orza_hash: the results of " + std::to_string(queries.size()) +
                      " queries do not fit the address space");
  }
  DeviceWords results(queries.size() * words_per_query);
  // Counts cross the interface as 32-bit words: longer arrays go in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 31;
  // 5 * 2^30 queries go as two pieces of 2^31 and one of 2^30. The offset into the results is
  // scaled by the words per query, the one into the queries is not. With no queries the loop makes
  // no call.
  for (std::size_t first = 0; first < queries.size(); first += kPiece) {
    const std::size_t count = std::min(kPiece, queries.size() - first);
    Check(RetrieveFrom(table_.get(), queries.get() + first, results.get() + first * words_per_query,
                       static_cast<unsigned>(count)),
          "a lookup");
  }
  // Waits for the device, so that the results are complete on return and an error in work still
  // running is raised here instead of in some later call.
  if (queries.size() != 0) CheckRuntime(cudaDeviceSynchronize(), "a lookup");
  return results;
}

DeviceWords Table::Retrieve(const DeviceWords& queries) const {
  CheckWidth(32, "queries");
  return RetrieveKeys(queries);
}

DeviceWords Table::Retrieve(const DeviceKeys64& queries) const {
  CheckWidth(64, "queries");
  return RetrieveKeys(queries);
}

namespace {

// A copy of a table's array, which stays valid whatever becomes of the table.
DeviceWords CopyOf(const orza_support::TableArray& array) {
  // A refusal is raised under the name of the step that met it, before the data pointer is used.
  Check(array.result, array.refused_step);
  return DeviceWords::Copy(array.data, array.count);
}

}  // namespace

// Values are 32-bit words for either key width, so no width check is needed.
DeviceWords Table::Values() const {
  return CopyOf(orza_support::GroupedValues(table_.get()));
}

unsigned Table::KeyCount() const {
  unsigned count = 0;
  Check(orzaHashGetKeysSize(table_.get(), &count), "reading the key count");
  return count;
}

DeviceWords Table::Keys() const {
  CheckWidth(32, "keys");
  return CopyOf(orza_support::DistinctKeys(table_.get()));
}

// The library gives the count and the pointer in separate calls; the keys are then copied, as in
// CopyOf, so the result does not depend on the table.
DeviceKeys64 Table::Keys64() const {
  CheckWidth(64, "keys");
  unsigned count = 0;
  Check(orzaHashGetKeysSize(table_.get(), &count), "reading the key count");
  unsigned long long* keys = nullptr;
  Check(orzaHash64GetAllKeys(table_.get(), &keys), "reading the keys");
  return DeviceKeys64::Copy(keys, count);
}

namespace {

// Chooses by key width as InsertInto does; the type of the values travels at run time in `type`.
ORZAResult AggregateInto(ORZATableHandle table, const unsigned* keys, const void* values,
                         ORZAHashValueType type, unsigned count, const ORZAHashAggregates* out) {
  return orzaHashAggregate(table, keys, values, type, count, out);
}
ORZAResult AggregateInto(ORZATableHandle table, const unsigned long long* keys, const void* values,
                         ORZAHashValueType type, unsigned count, const ORZAHashAggregates* out) {
  return orzaHash64Aggregate(table, keys, values, type, count, out);
}

}  // namespace

// `values` must point to one 8-byte value per key, which `value_type` tells the library how to
// read.
template <class KeyArray>
Table::Aggregates Table::AggregateKeys(const KeyArray& keys, const void* values,
                                       ORZAHashValueType value_type, Wanted which) const {
  if (keys.size() > 0xFFFFFFFFu) {
    throw std::length_error("orza_hash: an aggregation takes at most 4294967295 rows");
  }
  // Each output array has one element per distinct key in the table, however many rows are
  // aggregated.
  const unsigned groups = KeyCount();
  // The values in device memory (the library reads no pageable host memory).
  DeviceKeys64 device_values(static_cast<const unsigned long long*>(values), keys.size());
  Aggregates made;
  // Allocates an output only if it is wanted and returns its address, so the library writes
  // straight into `made`; an unwanted one stays empty with a null pointer. Every aggregate is 8
  // bytes wide, which is why 64-bit key arrays can hold them all, the doubles included.
  const auto make = [&](bool wanted, DeviceKeys64& array) -> void* {
    if (!wanted) return nullptr;
    array = DeviceKeys64(groups);
    return array.get();
  };
  ORZAHashAggregates out{};
  out.counts = static_cast<unsigned long long*>(make(which.counts, made.counts));
  out.sums = make(which.sums, made.sums);
  out.minima = make(which.minima, made.minima);
  out.maxima = make(which.maxima, made.maxima);
  out.float_sums = static_cast<double*>(make(which.float_sums, made.float_sums));
  // A table without keys has nothing to write, so the library is not called.
  if (groups == 0) return made;
  Check(AggregateInto(table_.get(), keys.get(), device_values.get(), value_type,
                      static_cast<unsigned>(keys.size()), &out),
        "an aggregation");
  return made;
}

Table::Aggregates Table::Aggregate(const DeviceWords& keys, const void* values,
                                   ORZAHashValueType value_type, Wanted which) const {
  CheckWidth(32, "keys");
  return AggregateKeys(keys, values, value_type, which);
}

Table::Aggregates Table::Aggregate(const DeviceKeys64& keys, const void* values,
                                   ORZAHashValueType value_type, Wanted which) const {
  CheckWidth(64, "keys");
  return AggregateKeys(keys, values, value_type, which);
}

}  // namespace orza_python
