// Key/value sorts on the CPU: a least-significant-digit radix sort, one byte of the key per
// pass, each pass two launches on the host runtime's worker pool. The pairs are cut into
// tiles, one block per tile; each pass counts every tile's digits, turns the counts into
// starting positions (digit-major, then tile order, which keeps the sort stable), and moves
// every pair to its position in the other pair of arrays.
//
// The threads ("lanes") of a block cover consecutive stretches of its tile and share the
// tile's row of counters without atomics: the host runtime runs the threads of a block one
// after another, in index order, on one worker, so the row is never touched by two threads at
// once and each tile is walked in order. That holds only on the host runtime; the GPU build
// sorts with CUB instead.
#include <algorithm>
#include <utility>

#include "backend.h"
#include "cub_debug.h"
#include "orza_host/device.h"
#include "sort_scratch.h"

namespace orza::primitives {

namespace {

constexpr unsigned kDigitBits = 8;
constexpr unsigned kDigitValues = 1u << kDigitBits;

// Up to 64 tiles of at least 16Ki pairs: enough blocks for the workers to balance, few enough
// that clearing and summing the counters stays negligible. A large sort's launches (more than
// 32 tiles of 128 lanes) are big enough for the host runtime to spread them over the pool;
// smaller ones run on the calling thread, where they cost the same or less.
constexpr unsigned kMaxTiles = 64;
constexpr std::size_t kMinTilePairs = std::size_t{1} << 14;
constexpr unsigned kLanesPerTile = 128;

// Alternate arrays larger than this are filled before the first pass (see sort_pairs).
constexpr std::size_t kPrefaultedSortBytes = std::size_t{256} << 20;

constexpr std::size_t kCounterBytes = std::size_t{kMaxTiles} * kDigitValues * sizeof(std::size_t);

struct Tiling {
  unsigned tiles;
  std::size_t tile_pairs;
  std::size_t lane_pairs;
};

Tiling tiling_for(std::size_t count) {
  const auto tiles =
      static_cast<unsigned>(std::clamp<std::size_t>(count / kMinTilePairs, 1, kMaxTiles));
  const std::size_t tile_pairs = (count + tiles - 1) / tiles;
  return Tiling{tiles, tile_pairs, (tile_pairs + kLanesPerTile - 1) / kLanesPerTile};
}

struct Stretch {
  std::size_t begin;
  std::size_t end;
};

// The pairs of the current lane of the current tile.
Stretch lane_stretch(const Tiling& tiling, std::size_t count) {
  const std::size_t tile_begin = std::min(count, blockIdx.x * tiling.tile_pairs);
  const std::size_t tile_end = std::min(count, tile_begin + tiling.tile_pairs);
  const std::size_t begin = std::min(tile_end, tile_begin + threadIdx.x * tiling.lane_pairs);
  return Stretch{begin, std::min(tile_end, begin + tiling.lane_pairs)};
}

template <class Key>
void count_digits(const Key* keys, std::size_t count, Tiling tiling, unsigned shift,
                  std::size_t* counters) {
  const Stretch stretch = lane_stretch(tiling, count);
  std::size_t* row = counters + std::size_t{blockIdx.x} * kDigitValues;
  for (std::size_t i = stretch.begin; i < stretch.end; ++i) {
    ++row[(keys[i] >> shift) & (kDigitValues - 1)];
  }
}

template <class Key>
void move_pairs(const Key* keys, const unsigned* values, std::size_t count, Tiling tiling,
                unsigned shift, std::size_t* positions, Key* keys_out, unsigned* values_out) {
  const Stretch stretch = lane_stretch(tiling, count);
  std::size_t* row = positions + std::size_t{blockIdx.x} * kDigitValues;
  for (std::size_t i = stretch.begin; i < stretch.end; ++i) {
    const Key key = keys[i];
    const std::size_t position = row[(key >> shift) & (kDigitValues - 1)]++;
    keys_out[position] = key;
    values_out[position] = values[i];
  }
}

// Replaces each tile's digit counts with the position where its first pair of that digit
// goes. False when one digit value holds all `count` pairs: that pass would move nothing.
bool starting_positions(std::size_t* counters, unsigned tiles, std::size_t count) {
  std::size_t next = 0;
  for (unsigned digit = 0; digit < kDigitValues; ++digit) {
    const std::size_t digit_begin = next;
    for (unsigned tile = 0; tile < tiles; ++tile) {
      std::size_t& counter = counters[std::size_t{tile} * kDigitValues + digit];
      const std::size_t tile_count = counter;
      counter = next;
      next += tile_count;
    }
    if (next - digit_begin == count) return false;
  }
  return true;
}

// CUB's check after a launch, then the wait for it.
cudaError_t finish_launch() {
  if (const cudaError_t error = cub_debug(cudaSuccess); error != cudaSuccess) return error;
  return cudaStreamSynchronize(nullptr);
}

}  // namespace

cudaError_t sort_pairs_scratch_bytes(std::size_t capacity, std::size_t key_bytes,
                                     std::size_t* bytes) {
  *bytes = sort_scratch_bytes(capacity, key_bytes, kCounterBytes);
  return cub_debug(*bytes == 0 ? cudaErrorMemoryAllocation : cudaSuccess);
}

// One pass per byte of the key; a pass whose digit is the same for every pair moves nothing and
// is skipped, so 64-bit keys that span a small range sort in about the passes of 32-bit ones.
template <class Key>
cudaError_t sort_pairs(void* scratch, std::size_t scratch_bytes, std::size_t capacity, Key* keys,
                       unsigned* values, std::size_t count) {
  constexpr unsigned kPassCount = sizeof(Key) * 8 / kDigitBits;
  const SortScratch<Key> alternate = carve_sort_scratch<Key>(scratch, scratch_bytes, capacity);
  if (alternate.working_bytes < kCounterBytes) return cudaErrorInvalidValue;
  auto* const counters = static_cast<std::size_t*>(alternate.working);
  if (const cudaError_t error = finish_launch(); error != cudaSuccess) return error;
  // The passes scatter into the alternate arrays, so the first would fault in all their fresh
  // pages within its first blocks, for a second or more that no cancellation (orza_host/cancel.h)
  // could come between. Filled in order first, they fault in piece by piece. The fill is a pass
  // of its own, which a sort of arrays whose faults take well under the half second a
  // cancellation may wait is spared (a multivalue build of 16M pairs ran at 0.48 to 0.99 of its
  // speed with it).
  const std::size_t alternate_bytes = count * (sizeof(Key) + sizeof(unsigned));
  const std::pair<void*, std::size_t> alternates[] = {{alternate.keys, count * sizeof(Key)},
                                                      {alternate.values, count * sizeof(unsigned)}};
  for (const auto& [array, bytes] : alternates) {
    if (alternate_bytes <= kPrefaultedSortBytes) break;
    if (const cudaError_t error = cudaMemset(array, 0, bytes); error != cudaSuccess) {
      (void)cudaGetLastError();
      return error;
    }
  }
  const Tiling tiling = tiling_for(count);
  const std::size_t counter_count = std::size_t{tiling.tiles} * kDigitValues;

  Key* keys_in = keys;
  unsigned* values_in = values;
  Key* keys_out = alternate.keys;
  unsigned* values_out = alternate.values;
  for (unsigned pass = 0; pass < kPassCount; ++pass) {
    const unsigned shift = pass * kDigitBits;
    std::fill(counters, counters + counter_count, 0);
    orza_host::launch("count_digits", dim3(tiling.tiles), dim3(kLanesPerTile),
                      [=] { count_digits<Key>(keys_in, count, tiling, shift, counters); });
    // As CUB does: a launch that failed (or an error already pending) ends the sort. The host
    // reads the counters next, so the launch must have run (strict mode queues it).
    if (const cudaError_t error = finish_launch(); error != cudaSuccess) return error;
    if (!starting_positions(counters, tiling.tiles, count)) continue;
    orza_host::launch("move_pairs", dim3(tiling.tiles), dim3(kLanesPerTile), [=] {
      move_pairs<Key>(keys_in, values_in, count, tiling, shift, counters, keys_out, values_out);
    });
    if (const cudaError_t error = finish_launch(); error != cudaSuccess) return error;
    std::swap(keys_in, keys_out);  // keys_out now names the arrays the pass read
    std::swap(values_in, values_out);
  }
  if (keys_in == keys) return cudaSuccess;
  // A skipped pass can leave the sorted pairs in the alternate arrays.
  if (const cudaError_t error =
          cudaMemcpy(keys, keys_in, count * sizeof(Key), cudaMemcpyDeviceToDevice);
      error != cudaSuccess) {
    return error;
  }
  return cudaMemcpy(values, values_in, count * sizeof(unsigned), cudaMemcpyDeviceToDevice);
}
template cudaError_t sort_pairs<unsigned>(void*, std::size_t, std::size_t, unsigned*, unsigned*,
                                          std::size_t);
template cudaError_t sort_pairs<unsigned long long>(void*, std::size_t, std::size_t,
                                                    unsigned long long*, unsigned*, std::size_t);

}  // namespace orza::primitives
