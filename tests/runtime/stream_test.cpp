// Streams and events of the host runtime: order within a stream, calls that return before their
// work runs, the legacy default stream's wait for every stream, events across streams, refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "orza_host/device.h"
#include "orza_host/testing.h"

namespace {

#define LAUNCH_ON(kernel, grid, block, stream, ...) \
  ::orza_host::launch_kernel<&kernel>(#kernel, (grid), (block), (stream), __VA_ARGS__)

// Holds its stream until the host opens the gate.
__global__ void wait_for_gate(const unsigned* gate) {
  while (std::atomic_ref<const unsigned>(*gate).load(std::memory_order_acquire) == 0) {
    std::this_thread::yield();
  }
}

__global__ void fill(unsigned* data, unsigned n, unsigned value) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] = value;
}

__global__ void add_one(const unsigned* in, unsigned* out, unsigned n) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = in[i] + 1;
}

// The launch's place among all stamps.
__global__ void stamp(unsigned* order, unsigned index, unsigned* counter) {
  order[index] = atomicAdd(counter, 1u);
}

constexpr unsigned kCount = 1 << 16;
const dim3 kGrid(kCount / 256);
const dim3 kBlock(256);

// Device words that tests share with their kernels, and a stream, freed at the end.
class HostStreams : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cudaStreamCreate(&stream_), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&data_, kCount * sizeof(unsigned)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&gate_, sizeof(unsigned)), cudaSuccess);
    ASSERT_EQ(cudaMemset(data_, 0, kCount * sizeof(unsigned)), cudaSuccess);
    ASSERT_EQ(cudaMemset(gate_, 0, sizeof(unsigned)), cudaSuccess);
  }
  void TearDown() override {
    OpenGate();
    EXPECT_EQ(cudaStreamDestroy(stream_), cudaSuccess);
    cudaFree(data_);
    cudaFree(gate_);
  }
  void OpenGate() { std::atomic_ref<unsigned>(*gate_).store(1, std::memory_order_release); }
  std::vector<unsigned> Read(const unsigned* device) const {
    std::vector<unsigned> host(kCount);
    EXPECT_EQ(cudaMemcpy(host.data(), device, kCount * sizeof(unsigned), cudaMemcpyDeviceToHost),
              cudaSuccess);
    return host;
  }

  cudaStream_t stream_ = nullptr;
  unsigned* data_ = nullptr;
  unsigned* gate_ = nullptr;
};

TEST_F(HostStreams, RunTheirWorkInTheOrderItWasQueued) {
  constexpr unsigned kLaunches = 200;
  unsigned* counter = gate_;  // starts at 0
  for (unsigned i = 0; i < kLaunches; ++i)
    LAUNCH_ON(stamp, dim3(1), dim3(1), stream_, data_, i, counter);
  // Fills and copies take their places in the same order.
  std::vector<unsigned> copied(kCount, 0);
  ASSERT_EQ(cudaMemsetAsync(data_ + kLaunches, 0x11, sizeof(unsigned), stream_), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(copied.data(), data_, kCount * sizeof(unsigned), cudaMemcpyDeviceToHost,
                            stream_),
            cudaSuccess);
  LAUNCH_ON(fill, kGrid, kBlock, stream_, data_, kCount, 9u);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);

  for (unsigned i = 0; i < kLaunches; ++i) ASSERT_EQ(copied[i], i) << i;
  EXPECT_EQ(copied[kLaunches], 0x11111111u);
  EXPECT_EQ(copied[kLaunches + 1], 0u);
  EXPECT_EQ(Read(data_), std::vector<unsigned>(kCount, 9u));
}

TEST_F(HostStreams, CallsReturnBeforeTheirWorkRuns) {
  LAUNCH_ON(wait_for_gate, dim3(1), dim3(1), stream_, gate_);
  LAUNCH_ON(fill, kGrid, kBlock, stream_, data_, kCount, 5u);
  std::vector<unsigned> copied(kCount, 0);
  ASSERT_EQ(cudaMemcpyAsync(copied.data(), data_, kCount * sizeof(unsigned), cudaMemcpyDeviceToHost,
                            stream_),
            cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(stream_), cudaErrorNotReady);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "not ready is an answer, not an error";
  EXPECT_EQ(copied, std::vector<unsigned>(kCount, 0u));

  OpenGate();
  ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(stream_), cudaSuccess);
  EXPECT_EQ(copied, std::vector<unsigned>(kCount, 5u));
}

TEST_F(HostStreams, TheDefaultStreamWaitsForTheirWork) {
  LAUNCH_ON(wait_for_gate, dim3(1), dim3(1), stream_, gate_);
  LAUNCH_ON(fill, kGrid, kBlock, stream_, data_, kCount, 7u);
  // The gate opens while the copy below waits; without that wait the copy would see zeros.
  std::thread opener([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    OpenGate();
  });
  const std::vector<unsigned> copied = Read(data_);
  opener.join();
  EXPECT_EQ(copied, std::vector<unsigned>(kCount, 7u));
}

TEST_F(HostStreams, AnEventOrdersWorkAcrossStreams) {
  cudaStream_t other = nullptr;
  cudaEvent_t filled = nullptr;
  unsigned* out = nullptr;
  ASSERT_EQ(cudaStreamCreate(&other), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&filled), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&out, kCount * sizeof(unsigned)), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(filled), cudaSuccess) << "an event never recorded has completed";

  LAUNCH_ON(wait_for_gate, dim3(1), dim3(1), stream_, gate_);
  LAUNCH_ON(fill, kGrid, kBlock, stream_, data_, kCount, 41u);
  ASSERT_EQ(cudaEventRecord(filled, stream_), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(other, filled, 0), cudaSuccess);
  LAUNCH_ON(add_one, kGrid, kBlock, other, data_, out, kCount);
  EXPECT_EQ(cudaEventQuery(filled), cudaErrorNotReady);
  EXPECT_EQ(cudaStreamQuery(other), cudaErrorNotReady) << "held by the event";

  OpenGate();
  ASSERT_EQ(cudaStreamSynchronize(other), cudaSuccess);
  EXPECT_EQ(cudaEventSynchronize(filled), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(filled), cudaSuccess);
  EXPECT_EQ(Read(out), std::vector<unsigned>(kCount, 42u));

  EXPECT_EQ(cudaEventDestroy(filled), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(other), cudaSuccess);
  cudaFree(out);
}

TEST_F(HostStreams, DestroyingAStreamFinishesItsWork) {
  cudaStream_t doomed = nullptr;
  ASSERT_EQ(cudaStreamCreate(&doomed), cudaSuccess);
  LAUNCH_ON(fill, kGrid, kBlock, doomed, data_, kCount, 3u);
  ASSERT_EQ(cudaStreamDestroy(doomed), cudaSuccess);
  EXPECT_EQ(Read(data_), std::vector<unsigned>(kCount, 3u));
}

TEST_F(HostStreams, RefusalsComeBackAtTheCallThatCanReportThem) {
  cudaStream_t gone = nullptr;
  ASSERT_EQ(cudaStreamCreate(&gone), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(gone), cudaSuccess);
  // Only the handle's value is compared with the live streams; it is never read.
  EXPECT_EQ(cudaStreamSynchronize(gone), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamDestroy(gone), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamCreate(nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);

  // Refused launches run nothing and leave their error at once.
  LAUNCH_ON(fill, kGrid, kBlock, gone, data_, kCount, 1u);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
  LAUNCH_ON(fill, dim3(0), kBlock, stream_, data_, kCount, 1u);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  orza_host::inject_fault(orza_host::kLaunch, 1, cudaErrorLaunchFailure);
  LAUNCH_ON(fill, kGrid, kBlock, stream_, data_, kCount, 1u);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaMemcpyAsync(data_, data_, 4, static_cast<cudaMemcpyKind>(7), stream_),
            cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection);

  // A copy outside every allocation fails when it runs: the stream's next synchronisation
  // reports it, once.
  unsigned outside = 0;
  ASSERT_EQ(cudaMemcpyAsync(&outside, data_ + kCount, sizeof(unsigned) * 2, cudaMemcpyDeviceToHost,
                            stream_),
            cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream_), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
  EXPECT_EQ(Read(data_), std::vector<unsigned>(kCount, 0u));
}

// The legacy default stream waits for the work queued before it, not for work that other
// threads queue while it waits: a busy stream must not stall unrelated default-stream calls.
TEST_F(HostStreams, TheDefaultStreamWaitsOnlyForWorkQueuedBeforeIt) {
  unsigned* second_gate = nullptr;
  ASSERT_EQ(cudaMalloc(&second_gate, sizeof(unsigned)), cudaSuccess);
  ASSERT_EQ(cudaMemset(second_gate, 0, sizeof(unsigned)), cudaSuccess);
  LAUNCH_ON(wait_for_gate, dim3(1), dim3(1), stream_, gate_);
  LAUNCH_ON(fill, kGrid, kBlock, stream_, data_, kCount, 9u);
  std::promise<void> started;
  auto copy = std::async(std::launch::async, [&] {
    started.set_value();
    return Read(data_);
  });
  started.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));        // the copy is waiting by now
  LAUNCH_ON(wait_for_gate, dim3(1), dim3(1), stream_, second_gate);  // queued after the copy
  OpenGate();
  const bool finished = copy.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  std::atomic_ref<unsigned>(*second_gate).store(1, std::memory_order_release);
  ASSERT_TRUE(finished) << "the copy waited for work queued after it";
  EXPECT_EQ(copy.get(), std::vector<unsigned>(kCount, 9u));
  ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
  cudaFree(second_gate);
}

// A stream destroyed while other threads synchronise it: they return (with its work done, or
// with the handle refused), and nothing reads the stream after it is gone (AddressSanitizer,
// ThreadSanitizer).
TEST_F(HostStreams, DestroyingAStreamWhileOthersSynchroniseItIsSafe) {
  for (int round = 0; round < 50; ++round) {
    cudaStream_t shared = nullptr;
    ASSERT_EQ(cudaStreamCreate(&shared), cudaSuccess);
    std::atomic_ref<unsigned>(*gate_).store(0, std::memory_order_release);
    LAUNCH_ON(wait_for_gate, dim3(1), dim3(1), shared, gate_);
    LAUNCH_ON(fill, kGrid, kBlock, shared, data_, kCount, 5u);
    std::vector<std::future<cudaError_t>> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.push_back(std::async(std::launch::async, [shared] {
        const cudaError_t result = cudaStreamSynchronize(shared);
        (void)cudaGetLastError();
        return result;
      }));
    }
    auto destroyer = std::async(std::launch::async, [shared] { return cudaStreamDestroy(shared); });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    OpenGate();
    EXPECT_EQ(destroyer.get(), cudaSuccess);
    for (auto& waiter : waiters) {
      const cudaError_t result = waiter.get();
      EXPECT_TRUE(result == cudaSuccess || result == cudaErrorInvalidResourceHandle) << result;
    }
    EXPECT_EQ(Read(data_), std::vector<unsigned>(kCount, 5u));
  }
}

// Handles that name no live stream (destroyed, or never made) are refused by every call that
// takes a stream, and nothing runs.
TEST_F(HostStreams, CallsOnAStreamThatIsNotLiveAreRefused) {
  cudaStream_t destroyed = nullptr;
  ASSERT_EQ(cudaStreamCreate(&destroyed), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(destroyed), cudaSuccess);
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
  for (cudaStream_t stream : {destroyed, reinterpret_cast<cudaStream_t>(std::uintptr_t{0x1000})}) {
    LAUNCH_ON(fill, kGrid, kBlock, stream, data_, kCount, 1u);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemsetAsync(data_, 1, 4, stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemcpyAsync(data_, data_ + 1, 4, cudaMemcpyDeviceToDevice, stream),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecord(event, stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamWaitEvent(stream, event, 0), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamQuery(stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
    (void)cudaGetLastError();
  }
  EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  EXPECT_EQ(Read(data_), std::vector<unsigned>(kCount, 0u));
}

// A system out of threads (a pids limit, a thread cap) makes a stream creation fail with an
// error, not an exception through the C interface; the next creation may succeed.
TEST(HostStreamCreation, FailsWithAnErrorWhenNoThreadCanBeStarted) {
  cudaStream_t stream = nullptr;
  orza_host::inject_fault(orza_host::kThread, 1, cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaStreamCreate(&stream), cudaErrorMemoryAllocation);
  EXPECT_TRUE(orza_host::fault_fired());
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_EQ(stream, nullptr) << "nothing is written on a failure";
  orza_host::clear_fault();
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// A non-blocking stream does not order itself with the legacy default stream.
TEST_F(HostStreams, ANonBlockingStreamDoesNotHoldTheDefaultStream) {
  cudaStream_t side = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&side, cudaStreamNonBlocking), cudaSuccess);
  LAUNCH_ON(wait_for_gate, dim3(1), dim3(1), side, gate_);
  // Would wait for the gate if the side stream were blocking.
  EXPECT_EQ(Read(data_), std::vector<unsigned>(kCount, 0u));
  OpenGate();
  EXPECT_EQ(cudaStreamDestroy(side), cudaSuccess);
  EXPECT_EQ(cudaStreamCreateWithFlags(&side, 2u), cudaErrorInvalidValue);
  (void)cudaGetLastError();
}

}  // namespace
