#include "insertion_replay.h"

#include <utility>
#include <vector>

#include "hash_table/cuckoo_device.cuh"

namespace orza_tool {

namespace KC = Kesto::CuckooHashing;

namespace {

// The slot after `previous` on `key`'s path, wrapping to location 0; the lowest matching
// function decides when locations coincide (the rule of determine_next_location).
unsigned NextLocation(const TableImage& table, unsigned key, unsigned previous) {
  unsigned locations[5];
  ProbeLocations(table, key, locations);
  for (unsigned j = 0; j + 1 < table.function_count; ++j) {
    if (locations[j] == previous) return locations[j + 1];
  }
  return locations[0];
}

}  // namespace

InsertionReplay ReplayInsertion(const TableImage& table, std::span<const unsigned> keys,
                                unsigned iteration_limit) {
  InsertionReplay replay;
  std::vector<unsigned> slots(std::size_t{table.slot_count} + KC::STASH_SLOT_COUNT, KC::EMPTY_KEY);
  for (const unsigned first_key : keys) {
    unsigned key = first_key;
    unsigned locations[5];
    ProbeLocations(table, key, locations);
    unsigned location = locations[0];
    for (unsigned exchange = 1; exchange <= iteration_limit; ++exchange) {
      std::swap(slots[location], key);
      ++replay.exchanges;
      if (key == KC::EMPTY_KEY) break;
      location = NextLocation(table, key, location);
    }
    if (key == KC::EMPTY_KEY) continue;
    unsigned& stash_slot = slots[table.slot_count + KC::stash_offset(table.stash_pair, key)];
    if (stash_slot == KC::EMPTY_KEY) {
      stash_slot = key;
      ++replay.stashed;
    } else {
      ++replay.left_over;
    }
  }
  return replay;
}

}  // namespace orza_tool
