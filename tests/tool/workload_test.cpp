// The memory figure of the command line's jobs: what a build adds, whatever else the machine
// is doing.
#include "workload.h"

#include <gtest/gtest.h>

#include "orza_runtime.h"
#include "report.h"

namespace orza_tool {
namespace {

TEST(Workload, DeviceBytesInUseCountWhatTheProcessAllocates) {
  constexpr std::size_t kBytes = std::size_t{1} << 20;
  const std::size_t before = DeviceBytesInUse();
  void* block = nullptr;
  ASSERT_EQ(cudaMalloc(&block, kBytes), cudaSuccess);
  const std::size_t after = DeviceBytesInUse();
  ASSERT_EQ(cudaFree(block), cudaSuccess);
  // The figure once read 0.00 on the host backend, and wrapped to 18446744073709.23 when
  // other processes freed memory between the two readings.
  EXPECT_GE(after, before + kBytes);
  EXPECT_LT(after, before + 2 * kBytes);
}

TEST(Workload, BytesPerKeyAreFormattedAndADropIsNotAFigure) {
  EXPECT_EQ(FormatBytesPer(1000, 2250, 100), "12.50");
  EXPECT_EQ(FormatBytesPer(2250, 1000, 100), "unknown (device memory in use went down)");
  EXPECT_EQ(FormatBytesPer(0, 0, 0), "n/a");
}

}  // namespace
}  // namespace orza_tool
