/*
 * Copies a built table to the host and replays lookups on the copy to measure their cost.
 * CopyTable takes the constants and slots once; after that ReplayLookup, StoredKeys and
 * AnalyseTable work on the TableImage alone and never touch the device. AnalyseTable looks up the
 * key of every occupied slot, then the keys given as absent, and turns the read counts into means.
 */
#include "table_analysis.h"

#include "device_array.h"
#include "hash_table/lookup_probe.cuh"

namespace orza_tool {

namespace KC = Kesto::CuckooHashing;

namespace {

// Reads a slot and counts the read.
struct CountingRead {
  // A new functor is built for every probe step, so the count lives outside it, in the Probe being
  // filled.
  unsigned* reads;
  template <class Slot>
  __host__ __device__ Slot operator()(const Slot* slot) const {
    ++*reads;
    return *slot;
  }
};

// The probe of the lookup kernels, run to its end with every read counted.
template <KC::EmptySlot Rule, unsigned N>
Probe CountedProbe(const KC::CuckooView<N, const unsigned long long>& view, unsigned key) {
  Probe result;
  // The kernels answer the reserved key as absent without reading a slot.
  if (key == KC::EMPTY_KEY) return result;
  KC::LookupProbe<N, Rule> probe;
  probe.begin(view, key);
  while (probe.step(view, CountingRead{&result.reads})) {
  }
  // On a miss the position stays -1, while the reads made on the way still count.
  if (probe.found()) {
    result.position = static_cast<int>(probe.position);
    result.slot = probe.location;
  }
  return result;
}

}  // namespace

TableImage CopyTable(const KC::HashTable& table, ProbeRule rule) {
  TableImage image;
  image.slot_count = table.slot_count;
  image.stash_pair = table.stash_pair;
  image.stash_size = table.stash_size;
  image.rule = rule;
  table.WithView([&](auto view) {
    image.function_count = view.function_count;
    for (unsigned i = 0; i < view.function_count; ++i) image.functions[i] = view.functions.pairs[i];
  });
  // A table without slots gives an image with no slots, in which StoredKeys and AnalyseTable find
  // no keys.
  if (table.slots == nullptr) return image;
  image.slots.resize(std::size_t{table.slot_count} + KC::STASH_SLOT_COUNT);
  // Waits for pending device work first, so that a failure in it is reported as a build error and
  // not as a copy error.
  CheckCuda(cudaDeviceSynchronize(), "table build");
  CheckCuda(cudaMemcpy(image.slots.data(), table.slots,
                       image.slots.size() * sizeof(unsigned long long), cudaMemcpyDeviceToHost),
            "copy of the table's slots");
  return image;
}

Probe ReplayLookup(const TableImage& table, unsigned key) {
  return table.WithView([&](const auto& view) {
    // The rule is known only at run time but is a template argument of the probe, so both versions
    // are instantiated and one is picked here.
    return table.rule == ProbeRule::kStopAtEmpty
               ? CountedProbe<KC::EmptySlot::kEndsProbe>(view, key)
               : CountedProbe<KC::EmptySlot::kReadOn>(view, key);
  });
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
  // One counter for each of the n locations plus a last one for the stash.
  figures.keys_at.assign(n + 1, 0);
  unsigned long long found_reads = 0;
  for (std::size_t p = 0; p < table.slots.size(); ++p) {
    const unsigned key = KC::get_key(table.slots[p]);
    if (key == KC::EMPTY_KEY) continue;
    ++figures.stored_keys;
    const Probe probe = ReplayLookup(table, key);
    // Reads are added before the reachability test, so the mean covers unreachable keys too.
    found_reads += probe.reads;
    // The slot the lookup ends on must be this very slot.
    if (probe.position < 0 || probe.slot != p) {
      ++figures.unreachable_keys;
      continue;
    }
    ++figures.keys_at[static_cast<unsigned>(probe.position)];
  }
  // With no stored keys the mean stays NaN, which keeps it distinct from a real figure of zero.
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
