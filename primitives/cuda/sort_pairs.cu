// Key/value sorts on the GPU: CUB's device-wide radix sort over the caller's arrays and the
// plan's alternate arrays, on the default stream, for 32- and 64-bit keys.
#include <cub/device/device_radix_sort.cuh>

#include "backend.h"
#include "sort_scratch.h"

namespace orza::primitives {

namespace {

template <class Key>
cudaError_t working_bytes(cub::DoubleBuffer<Key>& keys, cub::DoubleBuffer<unsigned>& values,
                          std::size_t count, std::size_t* bytes) {
  *bytes = 0;
  return cub::DeviceRadixSort::SortPairs(nullptr, *bytes, keys, values, count);
}

template <class Key>
cudaError_t scratch_bytes_for(std::size_t capacity, std::size_t* bytes) {
  cub::DoubleBuffer<Key> keys(nullptr, nullptr);
  cub::DoubleBuffer<unsigned> values(nullptr, nullptr);
  std::size_t working = 0;
  const cudaError_t error = working_bytes(keys, values, capacity, &working);
  if (error != cudaSuccess) return error;
  *bytes = sort_scratch_bytes(capacity, sizeof(Key), working);
  return *bytes == 0 ? cudaErrorMemoryAllocation : cudaSuccess;
}

}  // namespace

cudaError_t sort_pairs_scratch_bytes(std::size_t capacity, std::size_t key_bytes,
                                     std::size_t* bytes) {
  return key_bytes == sizeof(unsigned) ? scratch_bytes_for<unsigned>(capacity, bytes)
                                       : scratch_bytes_for<unsigned long long>(capacity, bytes);
}

template <class Key>
cudaError_t sort_pairs(void* scratch, std::size_t scratch_bytes, std::size_t capacity, Key* keys,
                       unsigned* values, std::size_t count) {
  const SortScratch<Key> alternate = carve_sort_scratch<Key>(scratch, scratch_bytes, capacity);
  cub::DoubleBuffer<Key> key_buffers(keys, alternate.keys);
  cub::DoubleBuffer<unsigned> value_buffers(values, alternate.values);
  std::size_t needed = 0;
  cudaError_t error = working_bytes(key_buffers, value_buffers, count, &needed);
  if (error != cudaSuccess) return error;
  if (needed > alternate.working_bytes) return cudaErrorInvalidValue;
  error =
      cub::DeviceRadixSort::SortPairs(alternate.working, needed, key_buffers, value_buffers, count);
  if (error != cudaSuccess || key_buffers.Current() == keys) return error;
  // An odd number of passes leaves the result in the alternate arrays.
  error = cudaMemcpy(keys, key_buffers.Current(), count * sizeof(Key), cudaMemcpyDeviceToDevice);
  if (error != cudaSuccess) return error;
  return cudaMemcpy(values, value_buffers.Current(), count * sizeof(unsigned),
                    cudaMemcpyDeviceToDevice);
}
template cudaError_t sort_pairs<unsigned>(void*, std::size_t, std::size_t, unsigned*, unsigned*,
                                          std::size_t);
template cudaError_t sort_pairs<unsigned long long>(void*, std::size_t, std::size_t,
                                                    unsigned long long*, unsigned*, std::size_t);

}  // namespace orza::primitives
