// 32-bit words (and the 64-bit keys of the wide tables) in device memory, the only arrays the
// exported functions take: either allocated here (and freed with the object) or borrowed from a
// caller's device array (Borrow). An empty array holds no memory.
#pragma once

#include <cstddef>

#include "orza_runtime.h"
#include "orza_support/device_array.h"

namespace orza_python {

// A failed runtime call of a DeviceWords raises: OutOfMemory (MemoryError) when the device has no
// room for the words, std::runtime_error naming the copy otherwise.
struct RaiseOnFailure {
  static constexpr std::size_t kSpareBytes = 0;
  static void Failed(orza_support::ArrayStep step, cudaError_t error, std::size_t count);
};

using DeviceWords = orza_support::DeviceArray<unsigned, RaiseOnFailure>;
// The keys and queries of tables of 64-bit keys (orzaHash64Table).
using DeviceKeys64 = orza_support::DeviceArray<unsigned long long, RaiseOnFailure>;

// Throws std::runtime_error naming `what` when a runtime call failed, after clearing the
// runtime's last error (the library would otherwise take it for one of its own).
void CheckRuntime(cudaError_t error, const char* what);

}  // namespace orza_python
