// Kernel launches: CUDA's configuration checks, then the grid on the worker pool.
#include <atomic>

#include "runtime_state.h"
#include "streams.h"
#include "worker_pool.h"

ORZA_HOST_TLS uint3 threadIdx{};
ORZA_HOST_TLS uint3 blockIdx{};
ORZA_HOST_TLS dim3 blockDim;
ORZA_HOST_TLS dim3 gridDim;

namespace orza_host {

namespace {

std::atomic<LaunchObserver> launch_observer{nullptr};
std::atomic<void*> launch_observer_user{nullptr};

bool valid_configuration(dim3 grid, dim3 block) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
  if (block.x == 0 || block.y == 0 || block.z == 0) return false;
  if (block.x > 1024 || block.y > 1024 || block.z > 64) return false;
  if (std::uint64_t{block.x} * block.y * block.z > 1024) return false;
  return grid.x <= 0x7fffffffu && grid.y <= 65535 && grid.z <= 65535;
}

}  // namespace

void set_launch_observer(LaunchObserver observer, void* user) {
  launch_observer_user.store(user);
  launch_observer.store(observer);
}

unsigned worker_count() {
  return detail::WorkerPool::instance().thread_count();
}

void launch_blocks(const char* kernel_name, dim3 grid, dim3 block, BlockRunner run_block,
                   const void* kernel_closure) {
  detail::wait_for_streams();
  if (const cudaError_t fault = detail::take_fault(kLaunch)) {
    detail::record(fault);
    return;
  }
  if (!valid_configuration(grid, block)) {
    detail::record(cudaErrorInvalidConfiguration);
    return;
  }
  detail::WorkerPool::instance().run(grid, block, run_block, kernel_closure);
  if (LaunchObserver observer = launch_observer.load())
    observer(kernel_name, launch_observer_user.load());
}

void launch_blocks_on(const char* kernel_name, dim3 grid, dim3 block, cudaStream_t stream,
                      BlockRunner run_block, const void* kernel_closure, ClosureRelease release) {
  if (stream == nullptr) {
    launch_blocks(kernel_name, grid, block, run_block, kernel_closure);
    release(kernel_closure);
    return;
  }
  cudaError_t refusal = detail::take_fault(kLaunch);
  if (refusal == cudaSuccess && !valid_configuration(grid, block)) {
    refusal = cudaErrorInvalidConfiguration;
  }
  if (refusal == cudaSuccess) {
    const bool queued = detail::enqueue(stream, [=] {
      detail::WorkerPool::instance().run(grid, block, run_block, kernel_closure);
      release(kernel_closure);
      return cudaSuccess;
    });
    if (!queued) refusal = cudaErrorInvalidResourceHandle;
  }
  if (refusal != cudaSuccess) {
    release(kernel_closure);
    detail::record(refusal);
    return;
  }
  if (LaunchObserver observer = launch_observer.load())
    observer(kernel_name, launch_observer_user.load());
}

}  // namespace orza_host
