// The emulated device's size: reported by cudaMemGetInfo and cudaGetDeviceProperties, enforced
// by cudaMalloc, and set by ORZA_HOST_DEVICE_MEMORY.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "orza_host/runtime.h"
#include "orza_host/testing.h"

namespace {

// Checks one capacity from three sides: what the info calls report, what cudaMalloc grants or
// refuses, and what the environment variable is read as. The tests share the process's device, so
// the first measures the bytes already in use and sizes the device relative to them. Refused
// allocations leave a last error behind, which the tests read in order to clear it before going
// on.
constexpr std::size_t kMiB = std::size_t{1} << 20;

class DeviceSize : public testing::Test {
 protected:
  // Zero removes the override instead of making an empty device; otherwise the environment cases
  // would still see the size set by an earlier test.
  void TearDown() override { orza_host::set_device_memory_size(0); }
};

TEST_F(DeviceSize, AnAllocationBeyondWhatIsFreeIsRefusedAndFreeingMakesRoom) {
  const std::size_t in_use = orza_host::device_bytes_in_use();
  // Adding the bytes in use leaves exactly 64 MiB free, whatever is already allocated.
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
  // A refused request must not be charged to the device.
  EXPECT_EQ(orza_host::device_bytes_in_use(), in_use);

  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(cudaMalloc(&first, 40 * kMiB), cudaSuccess);
  ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
  // 64 - 40 = 24 MiB are left, so the next request for 30 is refused and one for exactly 24 fits.
  EXPECT_EQ(free_bytes, 24 * kMiB);
  EXPECT_EQ(cudaMalloc(&second, 30 * kMiB), cudaErrorMemoryAllocation) << "beyond the size";
  (void)cudaGetLastError();
  ASSERT_EQ(cudaMalloc(&second, 24 * kMiB), cudaSuccess) << "exactly what is left";
  // The second block keeps its 24 MiB, so the 40 requested next fit only if this free is credited
  // in full.
  ASSERT_EQ(cudaFree(first), cudaSuccess);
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
  // One MiB above physical memory exceeds any total that passed the check above, however much is
  // in use.
  EXPECT_EQ(cudaMalloc(&block, physical + kMiB), cudaErrorMemoryAllocation);
  (void)cudaGetLastError();
}

// A value that cannot be read is refused with one line on standard error (once per value) and
// gives a device of no memory, never the whole machine.
TEST_F(DeviceSize, TheEnvironmentVariableSetsTheSizeAndAValueThatCannotBeReadGivesNone) {
  struct Case {
    const char* text;
    std::size_t bytes;  // the device's size; 0: refused
  };
  // Suffixes are powers of 1024 in either case, and fractions are rounded to whole bytes: 0.001K
  // is 1.024 bytes and gives 1, while 0.0001K is 0.1024 and gives none. 16777216T is 2^24 * 2^40,
  // one more than 64 bits can hold.
  const Case cases[] = {
      {"96M", 96 * kMiB},
      {"2G", std::size_t{2} << 30},
      {"1048576", kMiB},
      {"12KiB", std::size_t{12} << 10},
      {"3gb", std::size_t{3} << 30},
      {"1.5G", std::size_t{3} << 29},
      {"0.5G", std::size_t{1} << 29},
      {"0.001K", 1},
      {"bogus", 0},
      {"5X", 0},
      {"", 0},
      {"0", 0},
      {"0.0001K", 0},  // rounds to no byte
      {"-5", 0},
      {"+5M", 0},
      {"8 G", 0},
      {" 8G", 0},
      {"1.5", 0},  // no fraction of a byte
      {"1.G", 0},
      {"16777216T", 0},  // 2^64 bytes
      {"99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(setenv("ORZA_HOST_DEVICE_MEMORY", c.text, 1), 0);
    // Capturing starts before the first query because that query prints the refusal; the second
    // runs inside the same capture, so a repeated line would break the exact comparison below.
    testing::internal::CaptureStderr();
    std::size_t free_bytes = 0;
    std::size_t total_bytes = 0;
    ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
    (void)cudaMemGetInfo(&free_bytes, &total_bytes);  // reported once only
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(total_bytes, c.bytes) << '"' << c.text << '"';
    if (c.bytes == 0) {
      EXPECT_EQ(printed,
                "!!! orza host runtime: ORZA_HOST_DEVICE_MEMORY=\"" + std::string(c.text) +
                    "\" is not a size (bytes, or a number with K, M, G or T: 1048576, 96M, "
                    "1.5G, 12KiB); the device has no memory to give until it is.\n");
      void* block = nullptr;
      // Even a tiny request fails, which shows that the device is empty and has not fallen back to
      // a default size.
      EXPECT_EQ(cudaMalloc(&block, 256), cudaErrorMemoryAllocation) << '"' << c.text << '"';
      (void)cudaGetLastError();
    } else {
      EXPECT_EQ(printed, "") << '"' << c.text << '"';
    }
  }
  ASSERT_EQ(setenv("ORZA_HOST_DEVICE_MEMORY", "1M", 1), 0);
  void* block = nullptr;
  EXPECT_EQ(cudaMalloc(&block, 2 * kMiB), cudaErrorMemoryAllocation);
  (void)cudaGetLastError();
  // TearDown resets only the size set by call; left in place, the variable would size the device
  // for later tests.
  unsetenv("ORZA_HOST_DEVICE_MEMORY");
}

}  // namespace
