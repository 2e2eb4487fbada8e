// A build through the exported interface from host vectors, with its progress lines kept off the
// test's output.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "orza_hash.h"
#include "support/device_buffer.h"

namespace orza_test {

inline ORZAResult InsertQuietly(ORZATableHandle table, const std::vector<unsigned>& keys,
                                const std::vector<unsigned>& values) {
  DeviceBuffer<unsigned> device_keys(keys), device_values(values);
  testing::internal::CaptureStdout();
  const ORZAResult result = orzaHashInsert(table, device_keys.get(), device_values.get(),
                                           static_cast<unsigned>(keys.size()));
  testing::internal::GetCapturedStdout();
  return result;
}

}  // namespace orza_test
