// Where the keys of a built table sit on their probe paths and what its lookups cost in slot
// reads, recomputed on the host from a copy of the table's slots and constants. The probe is
// replayed read by read, so the figures count exactly the slots a lookup kernel reads.
#pragma once

#include <cmath>
#include <span>
#include <vector>

#include "hash_functions/function_count.h"
#include "hash_table/hash_table.h"

namespace orza_tool {

// How a lookup walks a key's locations. The basic and multivalue tables stop at an empty slot,
// since an entry reaches location j only by way of the earlier ones; the compacting table's
// duplicate removal may empty a slot ahead of a key, so its lookup reads on past empty slots.
enum class ProbeRule { kStopAtEmpty, kReadPastEmpty };

// A host copy of what a lookup reads: the slots (main table, then the stash) and the constants.
struct TableImage {
  unsigned slot_count = 0;
  unsigned function_count = 0;  // N, 2..5
  uint2 functions[5] = {};      // the N (x, y) pairs in use
  uint2 stash_pair = {};
  unsigned stash_size = 0;
  std::vector<unsigned long long> slots;  // slot_count + STASH_SLOT_COUNT
  ProbeRule rule = ProbeRule::kStopAtEmpty;

  // Calls body(view) with the view of these slots and constants that the device code takes.
  template <class Body>
  decltype(auto) WithView(Body&& body) const {
    namespace KC = Kesto::CuckooHashing;
    return KC::WithFunctionCount(function_count, [&](auto count) -> decltype(auto) {
      constexpr unsigned N = decltype(count)::value;
      KC::Functions<N> constants;
      for (unsigned i = 0; i < N; ++i) constants.pairs[i] = functions[i];
      return body(KC::CuckooView<N, const unsigned long long>{slots.data(), slot_count, constants,
                                                              stash_pair, stash_size});
    });
  }
};

// Copies a table's slots back from the device, with the constants of its N.
TableImage CopyTable(const Kesto::CuckooHashing::HashTable& table, ProbeRule rule);

// One lookup replayed: the slots it reads and where it finds the key (0..N-1 a location, N the
// stash, -1 not found), and the index of the slot that holds it.
struct Probe {
  unsigned reads = 0;
  int position = -1;
  std::size_t slot = 0;
};
Probe ReplayLookup(const TableImage& table, unsigned key);

struct ProbeFigures {
  // Stored keys by the position where their lookup finds them: locations 0..N-1, then the stash.
  std::vector<unsigned long long> keys_at;
  unsigned long long stored_keys = 0;
  // Keys held in a slot that their own lookup does not reach (found elsewhere or not at all).
  unsigned long long unreachable_keys = 0;
  // Keys given as absent that the replay found in the table.
  unsigned long long absent_found = 0;
  double reads_found = NAN;   // mean slot reads of a lookup for a stored key
  double reads_absent = NAN;  // mean over the absent keys given
};

// Every non-empty slot counts as one stored key; `absent_keys` are replayed as misses.
ProbeFigures AnalyseTable(const TableImage& table, std::span<const unsigned> absent_keys);

// The keys a table holds, in slot order.
std::vector<unsigned> StoredKeys(const TableImage& table);

}  // namespace orza_tool
