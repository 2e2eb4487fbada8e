// The host runtime's strict mode: what a GPU does that a CPU forgives, reported; default-stream
// work queued as on a GPU; non-blocking streams; several devices. Each case runs in a child
// process under ORZA_HOST_STRICT=1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "orza_host/device.h"
#include "orza_host/memory.h"
#include "support/strict_runtime.h"

namespace {

#define LAUNCH(kernel, grid, block, ...) \
  ::orza_host::launch_kernel<&kernel>(#kernel, (grid), (block), nullptr, __VA_ARGS__)
#define LAUNCH_ON(kernel, grid, block, stream, ...) \
  ::orza_host::launch_kernel<&kernel>(#kernel, (grid), (block), (stream), __VA_ARGS__)

__global__ void fill(unsigned* data, unsigned n, unsigned value) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] = value;
}

__global__ void read_at(const unsigned* data, unsigned index, unsigned* out) {
  *out = data[index];
}

__global__ void store_pair(uint2* out) {
  *out = make_uint2(1, 2);
}

// The 8-byte word at a 4-byte offset, formed inside the kernel.
__global__ void exchange_word_at(unsigned* words, unsigned offset) {
  atomicExch(reinterpret_cast<unsigned long long*>(words + offset), 1ull);
}

// The 64-bit accumulators' atomics at a 4-byte offset (which: 0 add, 1 float add, 2 min, 3 max).
__global__ void accumulate_word_at(unsigned* words, unsigned offset, unsigned which) {
  void* const word = words + offset;
  if (which == 0) atomicAdd(static_cast<unsigned long long*>(word), 1ull);
  if (which == 1) atomicAdd(static_cast<double*>(word), 1.0);
  if (which == 2) atomicMin(static_cast<long long*>(word), 1ll);
  if (which == 3) atomicMax(static_cast<unsigned long long*>(word), 1ull);
}

__global__ void wait_for_gate(const unsigned* gate) {
  while (std::atomic_ref<const unsigned>(*gate).load(std::memory_order_acquire) == 0) {
    std::this_thread::yield();
  }
}

void open_gate(unsigned* gate) {
  std::atomic_ref<unsigned>(*gate).store(1, std::memory_order_release);
}

unsigned* device_words(unsigned count) {
  unsigned* words = nullptr;
  EXPECT_EQ(cudaMalloc(&words, count * sizeof(unsigned)), cudaSuccess);
  return words;
}

// A gate word that kernels wait on, cleared with nothing left queued.
unsigned* closed_gate() {
  unsigned* gate = device_words(1);
  EXPECT_EQ(cudaMemset(gate, 0, sizeof(unsigned)), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  return gate;
}

std::vector<unsigned> read(const unsigned* device, unsigned count) {
  std::vector<unsigned> host(count);
  EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(unsigned), cudaMemcpyDeviceToHost),
            cudaSuccess);
  return host;
}

// Default-stream launches, fills and device copies return before they run; the copy to the host
// waits for them, as CUDA's copy to pageable memory does.
TEST(StrictRuntime, DefaultStreamWorkRunsAsynchronouslyUntilASynchronisingCall) {
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    unsigned* gate = closed_gate();
    unsigned* data = device_words(256);
    LAUNCH(wait_for_gate, dim3(1), dim3(1), gate);  // would never return if it ran here
    ASSERT_EQ(cudaMemset(data, 0, 256 * sizeof(unsigned)), cudaSuccess);
    LAUNCH(fill, dim3(1), dim3(256), data, 256u, 7u);
    EXPECT_EQ(cudaStreamQuery(nullptr), cudaErrorNotReady);
    open_gate(gate);
    EXPECT_EQ(read(data, 256), std::vector<unsigned>(256, 7u));
    EXPECT_EQ(cudaStreamQuery(nullptr), cudaSuccess);
    cudaFree(data);
    cudaFree(gate);
  });
}

// A non-blocking stream runs while the default stream holds work; a blocking one waits for it.
TEST(StrictRuntime, OnlyBlockingStreamsWaitForTheDefaultStream) {
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    unsigned* gate = closed_gate();
    unsigned* data = device_words(64);
    cudaStream_t side = nullptr, blocking = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&side, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&blocking), cudaSuccess);
    LAUNCH(wait_for_gate, dim3(1), dim3(1), gate);
    LAUNCH_ON(fill, dim3(1), dim3(64), side, data, 64u, 3u);
    EXPECT_EQ(cudaStreamSynchronize(side), cudaSuccess) << "the side stream ran";
    LAUNCH_ON(fill, dim3(1), dim3(64), blocking, data, 64u, 4u);
    EXPECT_EQ(cudaStreamQuery(blocking), cudaErrorNotReady) << "held by the default stream";
    open_gate(gate);
    EXPECT_EQ(cudaStreamSynchronize(blocking), cudaSuccess);
    EXPECT_EQ(read(data, 64), std::vector<unsigned>(64, 4u));
    EXPECT_EQ(cudaStreamDestroy(side), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(blocking), cudaSuccess);
    cudaFree(data);
    cudaFree(gate);
  });
}

TEST(StrictRuntime, AFreeOfABlockThatQueuedWorkStillUsesIsReported) {
  EXPECT_REPORTED_UNDER_STRICT_RUNTIME(
      "cudaFree\\(0x[0-9a-f]+\\) of a block of 4096 bytes that queued work still uses", {
        unsigned* data = device_words(1024);
        LAUNCH(fill, dim3(4), dim3(256), data, 1024u, 1u);
        cudaFree(data);
      });
}

TEST(StrictRuntime, KernelAccessesToFreedOrNeverAllocatedMemoryAreReported) {
  EXPECT_REPORTED_UNDER_STRICT_RUNTIME("access at 0x[0-9a-f]+ to a freed device block \\(256 bytes",
                                       {
                                         unsigned* data = device_words(64);
                                         unsigned* out = device_words(1);
                                         ASSERT_EQ(cudaFree(data), cudaSuccess);
                                         LAUNCH(read_at, dim3(1), dim3(1), data, 0u, out);
                                         cudaDeviceSynchronize();
                                       });
  EXPECT_REPORTED_UNDER_STRICT_RUNTIME(
      "access at 0x[0-9a-f]+, 0 bytes past the end of a device block \\(256 bytes", {
        unsigned* data = device_words(64);
        unsigned* out = device_words(1);
        LAUNCH(read_at, dim3(1), dim3(1), data, 64u, out);  // one past the end
        cudaDeviceSynchronize();
      });
}

TEST(StrictRuntime, MisalignedPairStoresAndEightByteAtomicsAreReported) {
  EXPECT_REPORTED_UNDER_STRICT_RUNTIME(
      "kernel store_pair: argument 0 \\(0x[0-9a-f]+\\) is not aligned to the 8 bytes", {
        unsigned* words = device_words(4);
        LAUNCH(store_pair, dim3(1), dim3(1), reinterpret_cast<uint2*>(words + 1));
      });
  EXPECT_REPORTED_UNDER_STRICT_RUNTIME("atomicExch on 0x[0-9a-f]+, which is not aligned to 8 bytes",
                                       {
                                         unsigned* words = device_words(4);
                                         LAUNCH(exchange_word_at, dim3(1), dim3(1), words, 1u);
                                         cudaDeviceSynchronize();
                                       });
  const struct {
    unsigned which;
    const char* reported;
  } accumulators[] = {{0, "atomicAdd on 0x[0-9a-f]+, which is not aligned to 8 bytes"},
                      {1, "atomicAdd on 0x[0-9a-f]+, which is not aligned to 8 bytes"},
                      {2, "atomicMin on 0x[0-9a-f]+, which is not aligned to 8 bytes"},
                      {3, "atomicMax on 0x[0-9a-f]+, which is not aligned to 8 bytes"}};
  for (const auto& accumulator : accumulators) {
    EXPECT_REPORTED_UNDER_STRICT_RUNTIME(accumulator.reported, {
      unsigned* words = device_words(4);
      LAUNCH(accumulate_word_at, dim3(1), dim3(1), words, 1u, accumulator.which);
      cudaDeviceSynchronize();
    });
  }
}

// Two devices: memory belongs to the device that was current at its cudaMalloc, and a kernel
// that uses another device's memory is reported (an illegal address on a GPU without peer access).
TEST(StrictRuntime, MemoryBelongsToOneOfSeveralDevices) {
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    unsigned* data = device_words(64);
    orza_host::DeviceAllocation allocation{};
    ASSERT_TRUE(orza_host::find_device_allocation(data, &allocation));
    EXPECT_EQ(allocation.device, 1);
    int device = -1;
    std::thread([&] { cudaGetDevice(&device); }).join();
    EXPECT_EQ(device, 0) << "each thread starts on device 0";
    LAUNCH(fill, dim3(1), dim3(64), data, 64u, 5u);
    EXPECT_EQ(read(data, 64), std::vector<unsigned>(64, 5u));
    cudaFree(data);
  });
  EXPECT_REPORTED_UNDER_STRICT_RUNTIME(
      "kernel fill launched on device 0 uses the block at 0x[0-9a-f]+ of device 1", {
        ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
        unsigned* data = device_words(64);
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        LAUNCH(fill, dim3(1), dim3(64), data, 64u, 5u);
      });
}

// The last error is the calling thread's, as CUDA keeps it.
TEST(StrictRuntime, TheLastErrorIsPerThread) {
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    unsigned* data = device_words(64);
    LAUNCH(fill, dim3(0), dim3(64), data, 64u, 5u);
    cudaError_t other = cudaErrorUnknown;
    std::thread([&] { other = cudaGetLastError(); }).join();
    EXPECT_EQ(other, cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaFree(data);
  });
}

}  // namespace
