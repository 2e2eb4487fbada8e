#include "api/view_kernels.h"

namespace view_test {

namespace {

constexpr unsigned kBlock = 256;

__device__ __forceinline__ unsigned thread_index() {
  return blockIdx.x * blockDim.x + threadIdx.x;
}

template <class Key>
__global__ void probe_basic(const ORZAHashBasicViewOf<Key> view, unsigned n, const Key* keys,
                            unsigned* answers, unsigned* present) {
  const unsigned i = thread_index();
  if (i >= n) return;
  answers[i] = view.find(keys[i]);
  present[i] = view.contains(keys[i]);
}

template <class Key>
__global__ void probe_compacting(const ORZAHashCompactingViewOf<Key> view, unsigned n,
                                 const Key* keys, unsigned* answers, unsigned* present) {
  const unsigned i = thread_index();
  if (i >= n) return;
  answers[i] = view.find(keys[i]);
  present[i] = view.contains(keys[i]);
}

template <class Key>
__global__ void probe_multivalue(const ORZAHashMultivalueViewOf<Key> view, unsigned n,
                                 const Key* keys, uint2* runs, unsigned* present,
                                 unsigned* value_sums) {
  const unsigned i = thread_index();
  if (i >= n) return;
  const uint2 run = view.find(keys[i]);
  unsigned sum = 0;
  for (unsigned k = 0; k < run.y; ++k) sum += view.values[run.x + k];
  runs[i] = run;
  present[i] = view.contains(keys[i]);
  value_sums[i] = sum;
}

dim3 Grid(unsigned n) {
  return dim3((n + kBlock - 1) / kBlock);
}

}  // namespace

template <class Key>
void ProbeBasic(const ORZAHashBasicViewOf<Key>& view, unsigned n, const Key* keys,
                unsigned* answers, unsigned* present, cudaStream_t stream) {
  if (n == 0) return;
  ORZA_LAUNCH_ON(probe_basic<Key>, Grid(n), dim3(kBlock), stream, view, n, keys, answers, present);
}

template <class Key>
void ProbeCompacting(const ORZAHashCompactingViewOf<Key>& view, unsigned n, const Key* keys,
                     unsigned* answers, unsigned* present, cudaStream_t stream) {
  if (n == 0) return;
  ORZA_LAUNCH_ON(probe_compacting<Key>, Grid(n), dim3(kBlock), stream, view, n, keys, answers,
                 present);
}

template <class Key>
void ProbeMultivalue(const ORZAHashMultivalueViewOf<Key>& view, unsigned n, const Key* keys,
                     uint2* runs, unsigned* present, unsigned* value_sums, cudaStream_t stream) {
  if (n == 0) return;
  ORZA_LAUNCH_ON(probe_multivalue<Key>, Grid(n), dim3(kBlock), stream, view, n, keys, runs, present,
                 value_sums);
}

#define VIEW_TEST_INSTANTIATE(Key)                                                                \
  template void ProbeBasic<Key>(const ORZAHashBasicViewOf<Key>&, unsigned, const Key*, unsigned*, \
                                unsigned*, cudaStream_t);                                         \
  template void ProbeCompacting<Key>(const ORZAHashCompactingViewOf<Key>&, unsigned, const Key*,  \
                                     unsigned*, unsigned*, cudaStream_t);                         \
  template void ProbeMultivalue<Key>(const ORZAHashMultivalueViewOf<Key>&, unsigned, const Key*,  \
                                     uint2*, unsigned*, unsigned*, cudaStream_t);
VIEW_TEST_INSTANTIATE(unsigned)
VIEW_TEST_INSTANTIATE(unsigned long long)

}  // namespace view_test
