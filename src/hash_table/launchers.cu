#include "common/error_check.h"
#include "hash_table/cuckoo_kernels.cuh"
#include "hash_table/launch_geometry.h"
#include "hash_table/launchers.h"

namespace Kesto::CuckooHashing {

// The batch of 64-bit keys whose entries the build placed: each slot that holds an entry (a word
// and a position in the batch) gets that position's key and value, every other slot the empty
// key, and each entry slot is reset to empty as it is read, so that the next build's first
// attempt finds the entry slots clear without a pass of its own. One thread per slot, the stash
// included; the key and the value are reads at one random position of the batch, both known at
// the start, so a thread is one step (see run_steps) whose two reads are requested together. A
// template (of the one wide key type) outside the file's unnamed namespace, as the other steps
// are: each backend's run_steps reads only some of its members, which compilers flag as unused in
// a struct of internal linkage.
template <class Key>
struct PlaceWideSteps {
  using Format = SlotFormat<Key>;
  struct State {
    unsigned slot;
    unsigned position;  // in the batch
  };
  static constexpr StepAccess access = StepAccess::kRead;
  static constexpr unsigned max_steps = 1;

  unsigned total_slots;
  unsigned long long* entries;
  const Key* keys;
  const unsigned* values;
  typename Format::Slot* slots;

  __device__ __forceinline__ bool begin(State& state, const unsigned s) const {
    if (s >= total_slots) return false;
    const unsigned long long entry = entries[s];
    if (get_key(entry) == EMPTY_KEY) {
      slots[s] = Format::make(Format::kEmptyKey, 0u);
      return false;
    }
    entries[s] = EMPTY_SLOT;
    state = State{s, get_value(entry)};
    // The key's address is the step's (next_address); the value's is asked for beside it.
    prefetch_read(values + state.position);
    return true;
  }
  __device__ __forceinline__ const void* next_address(const State& state) const {
    return keys + state.position;
  }
  __device__ __forceinline__ bool step(State& state) const {
    slots[state.slot] = Format::make(keys[state.position], values[state.position]);
    return false;
  }
};

namespace {

template <class Key>
__global__ void find_reserved_key(const unsigned n_keys, const Key* keys, unsigned* found) {
  run_per_item([=](unsigned i) {
    if (i < n_keys && keys[i] == SlotFormat<Key>::kEmptyKey) racy_store(found, 1u);
  });
}

__global__ void place_wide_entries(const unsigned total_slots, unsigned long long* entries,
                                   const unsigned long long* keys, const unsigned* values,
                                   WideSlot* slots) {
  run_steps(PlaceWideSteps<unsigned long long>{total_slots, entries, keys, values, slots});
}

}  // namespace

void LaunchClearTable(unsigned count, unsigned long long value, unsigned long long* slots) {
  LaunchOverItems(count, "Error occurred during hash table clear.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(clear_table<unsigned long long>, grid, block, count, value, slots);
  });
}

void LaunchClearTable(unsigned count, WideSlot value, WideSlot* slots) {
  LaunchOverItems(count, "Error occurred during hash table clear.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(clear_table<WideSlot>, grid, block, count, value, slots);
  });
}

void LaunchClearWords(unsigned count, unsigned value, unsigned* words, cudaStream_t stream) {
  LaunchOverItems(count, "Error occurred during hash table clear.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_ON(clear_table<unsigned>, grid, block, stream, count, value, words);
  });
}

template <unsigned N>
void LaunchCuckooHash(unsigned n_entries, const unsigned* keys, const unsigned* values,
                      CuckooView<N, unsigned long long> table, unsigned max_iterations,
                      unsigned* stash_count, unsigned* failures, unsigned* iterations_taken) {
  cudaMemset(failures, 0, sizeof(unsigned));  // its result is left to the error check below
  LaunchOverItems(
      n_entries, "Error occurred during hash table build.\n", [&](dim3 grid, dim3 block) {
        ORZA_LAUNCH_FOR_N(CuckooHash, N, grid, block, n_entries, keys, values, table.slot_count,
                          table.functions, max_iterations, table.slots, table.stash_pair,
                          stash_count, failures, iterations_taken);
      });
}

template <unsigned N>
void LaunchHashRetrieve(unsigned n_queries, const unsigned* keys,
                        CuckooView<N, const unsigned long long> table, unsigned* values,
                        cudaStream_t stream) {
  unsigned* const no_probe_counts = nullptr;
  LaunchOverItems(n_queries, "Retrieval failed.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N_ON(hash_retrieve, N, grid, block, stream, n_queries, keys, table.slot_count,
                         table.slots, table.functions, table.stash_pair, table.stash_count, values,
                         no_probe_counts);
  });
}

template <unsigned N>
void LaunchCuckooHashWide(unsigned n_entries, const unsigned long long* keys,
                          CuckooView<N, unsigned long long> entries, unsigned max_iterations,
                          unsigned* stash_count, unsigned* failures, unsigned* reserved_found) {
  cudaMemset(failures, 0, sizeof(unsigned));  // its result is left to the error check below
  LaunchOverItems(n_entries, "Error occurred during hash table build.\n",
                  [&](dim3 grid, dim3 block) {
                    ORZA_LAUNCH_FOR_N(CuckooHashWide, N, grid, block, n_entries, keys, entries,
                                      max_iterations, stash_count, failures, reserved_found);
                  });
}

void LaunchPlaceWideEntries(unsigned total_slots, unsigned long long* entries,
                            const unsigned long long* keys, const unsigned* values,
                            WideSlot* slots) {
  LaunchOverItems(
      total_slots, "Error occurred during hash table build.\n", [&](dim3 grid, dim3 block) {
        ORZA_LAUNCH(place_wide_entries, grid, block, total_slots, entries, keys, values, slots);
      });
}

template <unsigned N>
void LaunchHashRetrieve(unsigned n_queries, const unsigned long long* keys,
                        ProbeView<N, unsigned long long> table, unsigned* values,
                        cudaStream_t stream) {
  LaunchOverItems(n_queries, "Retrieval failed.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH_FOR_N_ON(hash_retrieve_wide, N, grid, block, stream, n_queries, keys, table,
                         values);
  });
}

#define ORZA_INSTANTIATE_CORE_LAUNCHERS(N)                                                      \
  template void LaunchCuckooHash<N>(unsigned, const unsigned*, const unsigned*,                 \
                                    CuckooView<N, unsigned long long>, unsigned, unsigned*,     \
                                    unsigned*, unsigned*);                                      \
  template void LaunchHashRetrieve<N>(unsigned, const unsigned*,                                \
                                      CuckooView<N, const unsigned long long>, unsigned*,       \
                                      cudaStream_t);                                            \
  template void LaunchCuckooHashWide<N>(unsigned, const unsigned long long*,                    \
                                        CuckooView<N, unsigned long long>, unsigned, unsigned*, \
                                        unsigned*, unsigned*);                                  \
  template void LaunchHashRetrieve<N>(unsigned, const unsigned long long*,                      \
                                      ProbeView<N, unsigned long long>, unsigned*, cudaStream_t);
ORZA_FOR_EACH_FUNCTION_COUNT(ORZA_INSTANTIATE_CORE_LAUNCHERS)

void LaunchFindReservedKey(unsigned n_keys, const unsigned* keys, unsigned* found) {
  LaunchOverItems(n_keys, "Failed to check the keys.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(find_reserved_key<unsigned>, grid, block, n_keys, keys, found);
  });
}

void LaunchFindReservedKey(unsigned n_keys, const unsigned long long* keys, unsigned* found) {
  LaunchOverItems(n_keys, "Failed to check the keys.\n", [&](dim3 grid, dim3 block) {
    ORZA_LAUNCH(find_reserved_key<unsigned long long>, grid, block, n_keys, keys, found);
  });
}

}  // namespace Kesto::CuckooHashing
