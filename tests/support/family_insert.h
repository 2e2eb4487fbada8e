// A build through the exported functions of a key width's family from host vectors, its
// printed lines captured: what the interface tests of both widths build with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/device_buffer.h"
#include "support/key_family.h"

namespace orza_test {

// Builds `table` from `keys` and `values`; the lines the build printed go to *printed (dropped
// when it is null).
template <class Key>
ORZAResult InsertCapturing(ORZATableHandle table, const std::vector<Key>& keys,
                           const std::vector<unsigned>& values, std::string* printed = nullptr) {
  DeviceBuffer<Key> device_keys(keys);
  DeviceBuffer<unsigned> device_values(values);
  testing::internal::CaptureStdout();
  const ORZAResult result = KeyFamily<Key>::Insert(table, device_keys.get(), device_values.get(),
                                                   static_cast<unsigned>(keys.size()));
  const std::string lines = testing::internal::GetCapturedStdout();
  if (printed != nullptr) *printed = lines;
  return result;
}

// The same with 32-bit keys standing for keys of the width (KeysOfWidth).
template <class Key>
ORZAResult InsertCapturingAsWidth(ORZATableHandle table, const std::vector<unsigned>& keys,
                                  const std::vector<unsigned>& values,
                                  std::string* printed = nullptr) {
  return InsertCapturing<Key>(table, KeysOfWidth<Key>(keys), values, printed);
}

}  // namespace orza_test
