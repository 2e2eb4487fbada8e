// Cancelling a thread's launches, copies and fills (orza_host/cancel.h): once its flag is set,
// a launch stops handing out blocks and later ones run none, each recorded as
// orzaHostErrorCancelled; a thread without a flag is not touched.
#include "orza_host/cancel.h"

#include <gtest/gtest.h>

#include <atomic>

#include "orza_host/device.h"

namespace {

#define LAUNCH(kernel, grid, block, ...) \
  ::orza_host::launch(#kernel, (grid), (block), [=] { kernel(__VA_ARGS__); })

// Counts the blocks that ran; the block that makes the count `after` sets the flag.
__global__ void count_blocks(unsigned* blocks, std::atomic<bool>* flag, unsigned after) {
  if (threadIdx.x != 0) return;
  if (atomicAdd(blocks, 1u) + 1 == after) flag->store(true);
}

// The error of the work just queued or run: strict mode returns it at the synchronisation.
cudaError_t ErrorOfTheWork() {
  const cudaError_t synchronised = cudaDeviceSynchronize();
  const cudaError_t last = cudaGetLastError();
  return synchronised != cudaSuccess ? synchronised : last;
}

class LaunchCancellation : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cudaMalloc(&blocks_, sizeof(unsigned)), cudaSuccess); }
  void TearDown() override {
    orza_host::set_cancel_flag(nullptr);
    EXPECT_EQ(cudaFree(blocks_), cudaSuccess);
  }
  unsigned Blocks() {
    unsigned count = 0;
    EXPECT_EQ(cudaMemcpy(&count, blocks_, sizeof count, cudaMemcpyDeviceToHost), cudaSuccess);
    return count;
  }
  void Launch(unsigned grid, unsigned after) {
    ASSERT_EQ(cudaMemset(blocks_, 0, sizeof(unsigned)), cudaSuccess);
    unsigned* blocks = blocks_;
    std::atomic<bool>* flag = &flag_;
    LAUNCH(count_blocks, dim3(grid), dim3(64), blocks, flag, after);
  }

  unsigned* blocks_ = nullptr;
  std::atomic<bool> flag_{false};
};

TEST_F(LaunchCancellation, ALaunchStopsOnceItsThreadsFlagIsSetAndLaterOnesRunNone) {
  constexpr unsigned kGrid = 200000;
  orza_host::set_cancel_flag(&flag_);
  Launch(kGrid, 10);
  EXPECT_EQ(ErrorOfTheWork(), orzaHostErrorCancelled);
  const unsigned ran = Blocks();
  EXPECT_GE(ran, 10u);
  EXPECT_LT(ran, kGrid / 2) << "the blocks after the cancellation were handed out";
  Launch(kGrid, 0);
  EXPECT_EQ(ErrorOfTheWork(), orzaHostErrorCancelled);
  EXPECT_EQ(Blocks(), 0u);
  EXPECT_TRUE(orza_host::cancel_requested());

  // Without the flag the same launch runs whole.
  orza_host::set_cancel_flag(nullptr);
  EXPECT_FALSE(orza_host::cancel_requested());
  Launch(kGrid, 0);
  EXPECT_EQ(ErrorOfTheWork(), cudaSuccess);
  EXPECT_EQ(Blocks(), kGrid);
}

TEST_F(LaunchCancellation, LargeCopiesAndFillsStopAndSmallOnesRun) {
  constexpr std::size_t kLarge = std::size_t{256} << 20;
  void* from = nullptr;
  void* to = nullptr;
  ASSERT_EQ(cudaMalloc(&from, kLarge), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&to, kLarge), cudaSuccess);
  flag_.store(true);
  orza_host::set_cancel_flag(&flag_);
  (void)cudaMemcpy(to, from, kLarge, cudaMemcpyDeviceToDevice);
  EXPECT_EQ(ErrorOfTheWork(), orzaHostErrorCancelled);
  (void)cudaMemset(to, 1, kLarge);
  EXPECT_EQ(ErrorOfTheWork(), orzaHostErrorCancelled);
  EXPECT_EQ(cudaMemset(to, 7, 4096), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(from, to, 4096, cudaMemcpyDeviceToDevice), cudaSuccess);
  EXPECT_EQ(ErrorOfTheWork(), cudaSuccess);
  unsigned char byte = 0;
  EXPECT_EQ(cudaMemcpy(&byte, static_cast<unsigned char*>(from) + 4095, 1, cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(byte, 7);
  orza_host::set_cancel_flag(nullptr);
  EXPECT_EQ(cudaFree(from), cudaSuccess);
  EXPECT_EQ(cudaFree(to), cudaSuccess);
}

}  // namespace
