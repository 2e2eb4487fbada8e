#include "api/view_kernels.h"

namespace view_test {

namespace {

constexpr unsigned kBlock = 256;

__device__ __forceinline__ unsigned thread_index() {
  return blockIdx.x * blockDim.x + threadIdx.x;
}

__global__ void probe_basic(const ORZAHashBasicView view, unsigned n, const unsigned* keys,
                            unsigned* answers, unsigned* present) {
  const unsigned i = thread_index();
  if (i >= n) return;
  answers[i] = view.find(keys[i]);
  present[i] = view.contains(keys[i]);
}

__global__ void probe_compacting(const ORZAHashCompactingView view, unsigned n,
                                 const unsigned* keys, unsigned* answers, unsigned* present) {
  const unsigned i = thread_index();
  if (i >= n) return;
  answers[i] = view.find(keys[i]);
  present[i] = view.contains(keys[i]);
}

__global__ void probe_multivalue(const ORZAHashMultivalueView view, unsigned n,
                                 const unsigned* keys, uint2* runs, unsigned* present,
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

void ProbeBasic(const ORZAHashBasicView& view, unsigned n, const unsigned* keys, unsigned* answers,
                unsigned* present, cudaStream_t stream) {
  if (n == 0) return;
  ORZA_LAUNCH_ON(probe_basic, Grid(n), dim3(kBlock), stream, view, n, keys, answers, present);
}

void ProbeCompacting(const ORZAHashCompactingView& view, unsigned n, const unsigned* keys,
                     unsigned* answers, unsigned* present, cudaStream_t stream) {
  if (n == 0) return;
  ORZA_LAUNCH_ON(probe_compacting, Grid(n), dim3(kBlock), stream, view, n, keys, answers, present);
}

void ProbeMultivalue(const ORZAHashMultivalueView& view, unsigned n, const unsigned* keys,
                     uint2* runs, unsigned* present, unsigned* value_sums, cudaStream_t stream) {
  if (n == 0) return;
  ORZA_LAUNCH_ON(probe_multivalue, Grid(n), dim3(kBlock), stream, view, n, keys, runs, present,
                 value_sums);
}

}  // namespace view_test
