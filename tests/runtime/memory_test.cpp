// Device memory, copies, errors and the emulated device of the host runtime.
#include "orza_host/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "orza_host/runtime.h"
#include "orza_host/testing.h"

namespace {

// Drives the CUDA memory, error and device calls of the host runtime and checks their results
// against the runtime's own records: bytes in use, the peak, and the lookup from an address to its
// allocation. These records, the last error and an injected fault outlive a single call, so the
// memory tests compare with a count taken beforehand instead of with zero. Several tests end by
// reading the last error, which also resets it. Faults are armed before the calls they aim at, and
// the call that reaches the chosen count returns the given code.
TEST(HostMemory, AllocationsAreAlignedAndTracked) {
  const std::size_t before = orza_host::device_bytes_in_use();
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 1000), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 3 << 20), cudaSuccess);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 256, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 256, 0u);
  EXPECT_EQ(orza_host::device_bytes_in_use(), before + 1000 + (3 << 20));
  EXPECT_GE(orza_host::device_bytes_peak(), before + 1000 + (3 << 20));
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  EXPECT_EQ(orza_host::device_bytes_in_use(), before);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
}

TEST(HostMemory, RefusesFreesAndCopiesOutsideAnAllocation) {
  unsigned* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 16), cudaSuccess);
  unsigned host[8] = {};
  EXPECT_EQ(cudaFree(host), cudaErrorInvalidValue);
  // An address inside a live block is not enough for a free: this one lies 4 bytes in, and only
  // the start of the block is accepted.
  EXPECT_EQ(cudaFree(device + 1), cudaErrorInvalidValue);
  // The host array holds 32 bytes, so only the device side is too small: 17 bytes against a block
  // of 16.
  EXPECT_EQ(cudaMemcpy(device, host, 17, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  // Start and length are checked together. The copy begins at byte 8 and would end at byte 24 of a
  // 16-byte block, although 16 bytes alone would fit.
  EXPECT_EQ(cudaMemcpy(host, device + 2, 16, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
  // The size fits both sides; the direction is what is wrong, since it makes the host array the
  // device source.
  EXPECT_EQ(cudaMemcpy(device, host, 16, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset(host, 0, 4), cudaErrorInvalidValue);
  // The value 7 is outside the named copy kinds, and it gets an error code of its own even though
  // pointers and size are valid for a copy to the device.
  EXPECT_EQ(cudaMemcpy(device, host, 4, static_cast<cudaMemcpyKind>(7)),
            cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection);  // the last one recorded
  EXPECT_EQ(cudaFree(device), cudaSuccess);
  EXPECT_EQ(cudaFree(device), cudaErrorInvalidValue);  // double free
}

// Every address inside a live block finds that block; the end of a block, host memory and a
// freed block find none.
TEST(HostMemory, FindsTheAllocationHoldingAnAddress) {
  char* block = nullptr;
  ASSERT_EQ(cudaMalloc(&block, 1000), cudaSuccess);
  orza_host::DeviceAllocation found{};
  // The first, second and last byte of the block, which must all report the same start and the
  // full 1000 bytes.
  for (std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{999}}) {
    ASSERT_TRUE(orza_host::find_device_allocation(block + offset, &found)) << offset;
    EXPECT_EQ(found.start, block);
    EXPECT_EQ(found.bytes, 1000u);
  }
  // A marker size that no lookup here would produce, so that a miss which wrote to the result
  // would show in the check for 7 below.
  found = {nullptr, 7, 0};
  // The requested size is the limit, not one rounded up to the 256-byte alignment: 1000 would
  // still be inside a block counted as 1024 bytes.
  EXPECT_FALSE(orza_host::find_device_allocation(block + 1000, &found)) << "one past the end";
  EXPECT_FALSE(orza_host::find_device_allocation(nullptr, &found));
  std::vector<char> host(16);
  EXPECT_FALSE(orza_host::find_device_allocation(host.data(), &found));
  EXPECT_EQ(found.bytes, 7u) << "a miss writes nothing";
  ASSERT_EQ(cudaFree(block), cudaSuccess);
  EXPECT_FALSE(orza_host::find_device_allocation(block, nullptr)) << "a freed block";
}

// Freed blocks of these sizes are kept for the next allocation of the same size: a kept block is
// refused as any freed block is, and the block given out again is tracked and usable in full
// (a large one's pages were handed to the kernel to take back while it was kept).
TEST(HostMemory, ABlockFreedAndGivenOutAgainIsRefusedBetweenAndWholeAfter) {
  for (const std::size_t bytes :
       {std::size_t{1} << 20, std::size_t{3} << 20, std::size_t{96} << 20}) {
    const std::size_t before = orza_host::device_bytes_in_use();
    char* block = nullptr;
    ASSERT_EQ(cudaMalloc(&block, bytes), cudaSuccess);
    ASSERT_EQ(cudaFree(block), cudaSuccess);
    EXPECT_FALSE(orza_host::find_device_allocation(block, nullptr)) << bytes;
    EXPECT_EQ(cudaMemset(block, 0, 4), cudaErrorInvalidValue) << bytes;
    EXPECT_EQ(cudaFree(block), cudaErrorInvalidValue) << bytes;
    // Clears the error left by the refused fill and free above, so that it does not linger past
    // this round.
    cudaGetLastError();
    EXPECT_EQ(orza_host::device_bytes_in_use(), before) << bytes;

    // The checks below use this pointer alone and never require it to equal the earlier one, so
    // reuse of the kept block is allowed but not demanded.
    char* again = nullptr;
    ASSERT_EQ(cudaMalloc(&again, bytes), cudaSuccess);
    EXPECT_EQ(orza_host::device_bytes_in_use(), before + bytes) << bytes;
    orza_host::DeviceAllocation found{};
    ASSERT_TRUE(orza_host::find_device_allocation(again + bytes - 1, &found)) << bytes;
    EXPECT_EQ(found.start, again);
    EXPECT_EQ(found.bytes, bytes);
    // Filling the whole block touches every page of it, and reading back the last byte shows that
    // the far end holds what was written.
    EXPECT_EQ(cudaMemset(again, 0x5A, bytes), cudaSuccess);
    char last = 0;
    EXPECT_EQ(cudaMemcpy(&last, again + bytes - 1, 1, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(last, 0x5A);
    EXPECT_EQ(cudaFree(again), cudaSuccess);
    EXPECT_EQ(orza_host::device_bytes_in_use(), before) << bytes;
  }
}

TEST(HostMemory, CopiesAndMemsetsMoveTheBytes) {
  unsigned* a = nullptr;
  unsigned* b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 16), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 16), cudaSuccess);
  const unsigned in[4] = {1, 2, 3, 4};
  unsigned out[4] = {};
  EXPECT_EQ(cudaMemcpy(a, in, 16, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(b, a, 16, cudaMemcpyDeviceToDevice), cudaSuccess);
  // Only the fourth word is overwritten, at bytes 12 to 15. The words 1, 2 and 3 in the result
  // must therefore have travelled from the host through both device blocks.
  EXPECT_EQ(cudaMemset(b + 3, 0xFF, 4), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out, b, 16, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(std::vector<unsigned>(out, out + 4), (std::vector<unsigned>{1, 2, 3, 0xFFFFFFFFu}));
  cudaFree(a);
  cudaFree(b);
}

TEST(HostFaults, TheNthMatchingCallFailsWithoutEffect) {
  unsigned* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 4), cudaSuccess);
  const unsigned value = 5;
  // The mask joins two kinds of call under one count: the memset below is the first match and the
  // copy after it the second, which fails. The allocation between them and this line is not
  // counted.
  orza_host::inject_fault(orza_host::kCopy | orza_host::kMemset, 2, cudaErrorIllegalAddress);
  EXPECT_EQ(cudaMalloc(&device, 4), cudaSuccess) << "allocations are not aimed at";
  cudaFree(device);
  ASSERT_EQ(cudaMalloc(&device, 4), cudaSuccess);
  EXPECT_EQ(cudaMemset(device, 0, 4), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(device, &value, 4, cudaMemcpyHostToDevice), cudaErrorIllegalAddress);
  EXPECT_TRUE(orza_host::fault_fired());
  unsigned out = 1;
  // The third matching call succeeds, so the fault strikes once. Reading 0 shows that the failed
  // copy did not store its 5, and the initial 1 shows that this copy did run.
  EXPECT_EQ(cudaMemcpy(&out, device, 4, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out, 0u);
  // The successful copy in between has not cleared the recorded error.
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);

  // Taken while a block is still held, so the refused allocation is measured by the change it
  // makes, which must be none.
  const std::size_t in_use = orza_host::device_bytes_in_use();
  orza_host::inject_fault(orza_host::kAllocation, 1, cudaErrorMemoryAllocation);
  void* refused = &out;
  EXPECT_EQ(cudaMalloc(&refused, 64), cudaErrorMemoryAllocation);
  EXPECT_EQ(orza_host::device_bytes_in_use(), in_use);
  cudaFree(device);
  cudaGetLastError();
}

TEST(HostErrors, EveryCodeHasItsOwnText) {
  const cudaError_t codes[] = {cudaSuccess,
                               cudaErrorInvalidValue,
                               cudaErrorMemoryAllocation,
                               cudaErrorInitializationError,
                               cudaErrorInvalidConfiguration,
                               cudaErrorInvalidDevicePointer,
                               cudaErrorInvalidMemcpyDirection,
                               cudaErrorInvalidDeviceFunction,
                               cudaErrorNoDevice,
                               cudaErrorInvalidDevice,
                               cudaErrorIllegalAddress,
                               cudaErrorLaunchOutOfResources,
                               cudaErrorLaunchFailure,
                               cudaErrorNotSupported,
                               cudaErrorUnknown};
  std::set<std::string> texts;
  // The set stores strings, so texts are compared by content; two codes sharing a text would leave
  // fewer entries than codes.
  for (cudaError_t code : codes) texts.insert(cudaGetErrorString(code));
  EXPECT_EQ(texts.size(), std::size(codes));
  EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
}

TEST(HostDevice, ReportsTheEmulatedComputeCapability) {
  cudaDeviceProp properties{};
  orza_host::set_compute_capability(1, 3);
  ASSERT_EQ(cudaGetDeviceProperties(&properties, 0), cudaSuccess);
  EXPECT_EQ(properties.major, 1);
  EXPECT_EQ(properties.minor, 3);
  // A second setting must show in the next query, so the properties cannot be fixed at the first
  // one. The device stays at 8.0 when the test ends.
  orza_host::set_compute_capability(8, 0);
  ASSERT_EQ(cudaGetDeviceProperties(&properties, 0), cudaSuccess);
  EXPECT_EQ(properties.major, 8);
  // With one emulated device the only valid ordinal is 0.
  EXPECT_EQ(cudaGetDeviceProperties(&properties, 1), cudaErrorInvalidDevice);
  cudaGetLastError();
}

}  // namespace
