// The one differential check that every suite runs on a table, whether it was made through the
// public interface or through its class: build a batch, compare every answer with the reference,
// then rebuild from a second batch and make sure nothing of the first is left.
#pragma once

#include <cstdint>
#include <vector>

#include "key_batches.h"
#include "orza_hash.h"
#include "reference_checks.h"

namespace orza_reliability {

// A table as the differential check drives it.
class TableUnderTest {
 public:
  virtual ~TableUnderTest() = default;
  // ORZA_OK or ORZA_ERROR_FAILED, as orzaHashInsert answers.
  virtual ORZAResult Insert(const Batch& batch) = 0;
  virtual Answers Lookup(const std::vector<unsigned>& queries) = 0;
};

enum class Outcome {
  kHolds,                // the build succeeds and every answer matches the reference
  kFailsCleanly,         // the build fails, and the table stays usable
  kHoldsOrFailsCleanly,  // either of the above
};

// How a table under test was sized.
struct TableShape {
  unsigned functions;
  unsigned entries;  // the entry count it was initialised with
  float space_usage;
};

// The slot count a table of `entries` at `space_usage` gets: the ceiling of the product (rounded
// to single precision first), one more when that is even.
unsigned SlotCount(unsigned entries, float space_usage);

// What a build of `batch` (keys of `pattern`) into a table of `kind` and `shape` must do. A
// basic table keeps every copy of a key as an entry of its own among the key's N locations and
// its one stash slot; every other batch within the table's size must hold.
Outcome ExpectedOutcome(ORZAHashTableType kind, const TableShape& shape, KeyPattern pattern,
                        const Batch& batch);

// Builds `batch` into `table` and checks the outcome; where the build holds, rebuilds from a
// second batch of `pattern` and checks again. Reports through gtest assertions; returns the
// number of builds checked against the reference.
unsigned CheckBuildAndRebuild(TableUnderTest& table, ORZAHashTableType kind,
                              const TableShape& shape, const Batch& batch, KeyPattern pattern,
                              unsigned copies, std::uint32_t seed);

}  // namespace orza_reliability
