/*
 * Runs the insertions of a build again on the host. The table image supplies only the constants:
 * its view is rebuilt over a fresh, empty slot vector, each key goes through KC::insert in turn,
 * and CountingSlots does the slot accesses and adds up the exchanges.
 */
#include "insertion_replay.h"

#include <vector>

#include "hash_table/insertion_chain.cuh"

namespace orza_tool {

namespace KC = Kesto::CuckooHashing;

namespace {

// Plain accesses for one chain at a time, counting the main-table exchanges.
struct CountingSlots {
  unsigned long long* exchanges;
  __host__ __device__ unsigned long long exchange(unsigned long long* slot,
                                                  unsigned long long value) const {
    ++*exchanges;
    const unsigned long long previous = *slot;
    *slot = value;
    return previous;
  }
  __host__ __device__ unsigned long long compare_and_swap(unsigned long long* slot,
                                                          unsigned long long expected,
                                                          unsigned long long value) const {
    // The old value is returned whether or not the swap happened, so the caller detects success by
    // comparing it with expected.
    const unsigned long long previous = *slot;
    if (previous == expected) *slot = value;
    return previous;
  }
  __host__ __device__ void count(unsigned* counter) const { ++*counter; }
};

}  // namespace

InsertionReplay ReplayInsertion(const TableImage& table, std::span<const unsigned> keys,
                                unsigned iteration_limit) {
  InsertionReplay replay;
  // The stash slots follow the main table in the same array. Widening slot_count first keeps the
  // sum from wrapping at 32 bits.
  std::vector<unsigned long long> slots(std::size_t{table.slot_count} + KC::STASH_SLOT_COUNT,
                                        KC::EMPTY_SLOT);
  table.WithView([&](const auto& image_view) {
    // The function count is part of the view's type, so the generic lambda can use it as a
    // template argument.
    constexpr unsigned N = std::remove_cvref_t<decltype(image_view)>::function_count;
    const KC::CuckooView<N, unsigned long long> view{
        slots.data(), image_view.slot_count, image_view.functions, image_view.stash_pair, 0};
    unsigned stashed = 0;
    for (const unsigned key : keys) {
      if (!KC::insert(view, iteration_limit, &stashed, KC::make_entry(key, 0),
                      CountingSlots{&replay.exchanges})) {
        ++replay.left_over;
      }
    }
    replay.stashed = stashed;
  });
  return replay;
}

}  // namespace orza_tool
