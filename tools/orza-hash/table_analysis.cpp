#include "table_analysis.h"

#include "device_array.h"
#include "hash_table/cuckoo_device.cuh"

namespace orza_tool {

namespace KC = Kesto::CuckooHashing;

namespace {

template <unsigned N>
void LocationsOf(const uint2* pairs, unsigned slot_count, unsigned key, unsigned locations[5]) {
  KC::Functions<N> functions;
  for (unsigned i = 0; i < N; ++i) functions.pairs[i] = pairs[i];
  KC::KeyLocations<N>(functions, slot_count, key, locations);
}

template <unsigned N>
void CopyPairs(const KC::Functions<N>& functions, uint2* pairs) {
  for (unsigned i = 0; i < N; ++i) pairs[i] = functions.pairs[i];
}

}  // namespace

TableImage CopyTable(const KC::HashTable& table, ProbeRule rule) {
  TableImage image;
  image.slot_count = table.slot_count;
  image.function_count = table.hash_function_count;
  image.stash_pair = table.stash_pair;
  image.stash_size = table.stash_size;
  image.rule = rule;
  // The tables keep the constants of N = 2, 3, 4 in their own records and use functions5 for
  // any other count.
  switch (table.hash_function_count) {
    case 2:
      CopyPairs(table.functions2, image.functions);
      break;
    case 3:
      CopyPairs(table.functions3, image.functions);
      break;
    case 4:
      CopyPairs(table.functions4, image.functions);
      break;
    default:
      image.function_count = 5;
      CopyPairs(table.functions5, image.functions);
      break;
  }
  if (table.slots == nullptr) return image;
  image.slots.resize(std::size_t{table.slot_count} + KC::STASH_SLOT_COUNT);
  CheckCuda(cudaDeviceSynchronize(), "table build");
  CheckCuda(cudaMemcpy(image.slots.data(), table.slots,
                       image.slots.size() * sizeof(unsigned long long), cudaMemcpyDeviceToHost),
            "copy of the table's slots");
  return image;
}

void ProbeLocations(const TableImage& table, unsigned key, unsigned locations[5]) {
  switch (table.function_count) {
    case 2:
      return LocationsOf<2>(table.functions, table.slot_count, key, locations);
    case 3:
      return LocationsOf<3>(table.functions, table.slot_count, key, locations);
    case 4:
      return LocationsOf<4>(table.functions, table.slot_count, key, locations);
    default:
      return LocationsOf<5>(table.functions, table.slot_count, key, locations);
  }
}

Probe ReplayLookup(const TableImage& table, unsigned key) {
  unsigned locations[5];
  ProbeLocations(table, key, locations);
  const unsigned n = table.function_count;
  Probe probe;
  unsigned found_key = KC::EMPTY_KEY;
  for (unsigned j = 0; j < n; ++j) {
    // Location 0 is always read; a later one only while the last slot held another key (or,
    // for the compacting table, was empty).
    if (j > 0 && (found_key == key ||
                  (found_key == KC::EMPTY_KEY && table.rule == ProbeRule::kStopAtEmpty))) {
      break;
    }
    found_key = KC::get_key(table.slots[locations[j]]);
    ++probe.reads;
    if (found_key == key) probe.position = static_cast<int>(j);
  }
  if (found_key != key && table.stash_size != 0) {
    found_key =
        KC::get_key(table.slots[table.slot_count + KC::stash_offset(table.stash_pair, key)]);
    ++probe.reads;
    if (found_key == key) probe.position = static_cast<int>(n);
  }
  return probe;
}

std::vector<unsigned> StoredKeys(const TableImage& table) {
  std::vector<unsigned> keys;
  for (const unsigned long long slot : table.slots) {
    if (KC::get_key(slot) != KC::EMPTY_KEY) keys.push_back(KC::get_key(slot));
  }
  return keys;
}

ProbeFigures AnalyseTable(const TableImage& table, std::span<const unsigned> absent_keys) {
  ProbeFigures figures;
  const unsigned n = table.function_count;
  figures.keys_at.assign(n + 1, 0);
  unsigned long long found_reads = 0;
  for (std::size_t p = 0; p < table.slots.size(); ++p) {
    const unsigned key = KC::get_key(table.slots[p]);
    if (key == KC::EMPTY_KEY) continue;
    ++figures.stored_keys;
    const Probe probe = ReplayLookup(table, key);
    found_reads += probe.reads;
    // The slot the lookup ends on must be this very slot: a location for 0..N-1, the key's own
    // stash slot for N.
    unsigned locations[5];
    ProbeLocations(table, key, locations);
    const std::size_t reached = probe.position < 0 ? table.slots.size()
                                : probe.position == static_cast<int>(n)
                                    ? table.slot_count + KC::stash_offset(table.stash_pair, key)
                                    : locations[probe.position];
    if (reached != p) {
      ++figures.unreachable_keys;
      continue;
    }
    ++figures.keys_at[static_cast<unsigned>(probe.position)];
  }
  if (figures.stored_keys != 0) {
    figures.reads_found = static_cast<double>(found_reads) / figures.stored_keys;
  }

  unsigned long long absent_reads = 0;
  for (const unsigned key : absent_keys) {
    const Probe probe = ReplayLookup(table, key);
    absent_reads += probe.reads;
    figures.absent_found += probe.position >= 0;
  }
  if (!absent_keys.empty()) {
    figures.reads_absent = static_cast<double>(absent_reads) / absent_keys.size();
  }
  return figures;
}

}  // namespace orza_tool
