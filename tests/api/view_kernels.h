// Kernels a calling program writes: one thread per key, probing a table through its view.
#pragma once

#include "orza_hash_view.h"

namespace view_test {

// answers[i] = view.find(keys[i]), present[i] = view.contains(keys[i]).
void ProbeBasic(const ORZAHashBasicView& view, unsigned n, const unsigned* keys, unsigned* answers,
                unsigned* present, cudaStream_t stream = 0);
void ProbeCompacting(const ORZAHashCompactingView& view, unsigned n, const unsigned* keys,
                     unsigned* answers, unsigned* present, cudaStream_t stream = 0);
// runs[i] = view.find(keys[i]), present[i] = view.contains(keys[i]), and value_sums[i] the sum
// of the key's values read through view.values.
void ProbeMultivalue(const ORZAHashMultivalueView& view, unsigned n, const unsigned* keys,
                     uint2* runs, unsigned* present, unsigned* value_sums, cudaStream_t stream = 0);

}  // namespace view_test
