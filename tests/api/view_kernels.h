// Kernels a calling program writes: one thread per key, probing a table through its view. For
// views of either key width (instances for unsigned and unsigned long long keys).
#pragma once

#include "orza_hash_view.h"

namespace view_test {

// answers[i] = view.find(keys[i]), present[i] = view.contains(keys[i]).
template <class Key>
void ProbeBasic(const ORZAHashBasicViewOf<Key>& view, unsigned n, const Key* keys,
                unsigned* answers, unsigned* present, cudaStream_t stream = 0);
template <class Key>
void ProbeCompacting(const ORZAHashCompactingViewOf<Key>& view, unsigned n, const Key* keys,
                     unsigned* answers, unsigned* present, cudaStream_t stream = 0);
// runs[i] = view.find(keys[i]), present[i] = view.contains(keys[i]), and value_sums[i] the sum
// of the key's values read through view.values.
template <class Key>
void ProbeMultivalue(const ORZAHashMultivalueViewOf<Key>& view, unsigned n, const Key* keys,
                     uint2* runs, unsigned* present, unsigned* value_sums, cudaStream_t stream = 0);

}  // namespace view_test
