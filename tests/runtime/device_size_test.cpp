// The emulated device's size: reported by cudaMemGetInfo and cudaGetDeviceProperties, enforced
// by cudaMalloc, and set by ORZA_HOST_DEVICE_MEMORY.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "orza_host/runtime.h"
#include "orza_host/testing.h"

namespace {

// Checks the emulated device's capacity through the CUDA calls a program would use. One test sets
// the size with a hook from the testing header, one compares the default with physical memory, and
// one changes the environment variable between queries. The size is state of the whole process, so
// the fixture resets it after each test, and the first test counts from the bytes already in use.
constexpr std::size_t kMiB = std::size_t{1} << 20;

class DeviceSize : public testing::Test {
 protected:
  // Runs even when a failed ASSERT ends the test early, so a size set by one test does not reach
  // the next.
  void TearDown() override { orza_host::set_device_memory_size(0); }
};

TEST_F(DeviceSize, AnAllocationBeyondWhatIsFreeIsRefusedAndFreeingMakesRoom) {
  const std::size_t in_use = orza_host::device_bytes_in_use();
  // Adding to what is in use leaves exactly 64 MiB free, even if earlier tests still hold blocks.
  orza_host::set_device_memory_size(in_use + 64 * kMiB);
  std::size_t free_bytes = 0;
  std::size_t total_bytes = 0;
  ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
  EXPECT_EQ(total_bytes, in_use + 64 * kMiB);
  EXPECT_EQ(free_bytes, 64 * kMiB);
  cudaDeviceProp properties{};
  ASSERT_EQ(cudaGetDeviceProperties(&properties, 0), cudaSuccess);
  EXPECT_EQ(properties.totalGlobalMem, in_use + 64 * kMiB);

  void* too_big = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cudaMalloc(&too_big, 256 * kMiB), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_EQ(orza_host::device_bytes_in_use(), in_use);

  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(cudaMalloc(&first, 40 * kMiB), cudaSuccess);
  ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
  EXPECT_EQ(free_bytes, 24 * kMiB);
  // 30 MiB would fit an empty 64 MiB device, but 40 are taken and 24 are left: the limit is on the
  // sum of live blocks.
  EXPECT_EQ(cudaMalloc(&second, 30 * kMiB), cudaErrorMemoryAllocation) << "beyond the size";
  (void)cudaGetLastError();
  ASSERT_EQ(cudaMalloc(&second, 24 * kMiB), cudaSuccess) << "exactly what is left";
  ASSERT_EQ(cudaFree(first), cudaSuccess);
  // With 24 MiB still held by the second block, 40 fit exactly again.
  ASSERT_EQ(cudaMalloc(&first, 40 * kMiB), cudaSuccess) << "the room a free made";
  EXPECT_EQ(cudaFree(first), cudaSuccess);
  EXPECT_EQ(cudaFree(second), cudaSuccess);
  EXPECT_EQ(orza_host::device_bytes_in_use(), in_use);
}

// By default the device is no larger than the machine: a request beyond physical memory is
// refused before any of it is touched.
TEST_F(DeviceSize, TheDefaultSizeIsNoLargerThanTheMachine) {
  std::size_t free_bytes = 0;
  std::size_t total_bytes = 0;
  ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
  const std::size_t physical = static_cast<std::size_t>(sysconf(_SC_PHYS_PAGES)) *
                               static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_LE(total_bytes, physical);
  EXPECT_LE(free_bytes, total_bytes);
  void* block = nullptr;
  // One MiB more than physical memory exceeds the total whatever is in use, given the bound
  // checked above.
  EXPECT_EQ(cudaMalloc(&block, physical + kMiB), cudaErrorMemoryAllocation);
  (void)cudaGetLastError();
}

TEST_F(DeviceSize, TheEnvironmentVariableSetsTheSize) {
  struct Case {
    const char* text;
    std::size_t bytes;  // 0: not a size; the default stays
  };
  const Case cases[] = {
      {"96M", 96 * kMiB},
      {"2G", std::size_t{2} << 30},
      {"1048576", kMiB},
      {"12KiB", std::size_t{12} << 10},
      {"3gb", std::size_t{3} << 30},
      {"bogus", 0},
      {"5X", 0},
      {"", 0},
  };
  std::size_t free_bytes = 0;
  std::size_t default_total = 0;
  // Read before the loop touches the variable, since rejected texts are compared with this total.
  ASSERT_EQ(cudaMemGetInfo(&free_bytes, &default_total), cudaSuccess);
  for (const Case& c : cases) {
    ASSERT_EQ(setenv("ORZA_HOST_DEVICE_MEMORY", c.text, 1), 0);
    std::size_t total_bytes = 0;
    // No reset comes between the cases, so each query has to follow the variable's present text.
    ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
    EXPECT_EQ(total_bytes, c.bytes != 0 ? c.bytes : default_total) << '"' << c.text << '"';
  }
  ASSERT_EQ(setenv("ORZA_HOST_DEVICE_MEMORY", "1M", 1), 0);
  void* block = nullptr;
  EXPECT_EQ(cudaMalloc(&block, 2 * kMiB), cudaErrorMemoryAllocation);
  (void)cudaGetLastError();
  unsetenv("ORZA_HOST_DEVICE_MEMORY");
}

}  // namespace
