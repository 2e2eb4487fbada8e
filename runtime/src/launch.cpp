// Kernel launches: CUDA's configuration checks, then the grid on the worker pool, at once or
// queued on a stream.
#include <atomic>
#include <exception>

#include "devices.h"
#include "orza_host/cancel.h"
#include "orza_host/memory.h"
#include "registered_memory.h"
#include "runtime_state.h"
#include "streams.h"
#include "strict.h"
#include "strict_memory.h"
#include "worker_pool.h"

// Thread-local because several workers run blocks of one grid at the same time, each at its own
// index.
ORZA_HOST_TLS uint3 threadIdx{};
ORZA_HOST_TLS uint3 blockIdx{};
ORZA_HOST_TLS dim3 blockDim;
ORZA_HOST_TLS dim3 gridDim;

namespace orza_host {

namespace {

std::atomic<LaunchObserver> launch_observer{nullptr};
// The calling thread's cancellation flag (orza_host/cancel.h), carried by its launches.
constinit thread_local const std::atomic<bool>* cancel_flag = nullptr;
std::atomic<void*> launch_observer_user{nullptr};

bool valid_configuration(dim3 grid, dim3 block) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
  if (block.x == 0 || block.y == 0 || block.z == 0) return false;
  if (block.x > 1024 || block.y > 1024 || block.z > 64) return false;
  // Each edge can be in range while the block is too large: 32 x 32 x 1 is 1024 threads and
  // passes, 32 x 32 x 2 is 2048 and is refused.
  if (std::uint64_t{block.x} * block.y * block.z > 1024) return false;
  return grid.x <= 0x7fffffffu && grid.y <= 65535 && grid.z <= 65535;
}

void observe(const char* kernel_name) {
  // The pointer is loaded once, so the test and the call see the same observer even if another
  // thread removes it in between.
  if (LaunchObserver observer = launch_observer.load())
    observer(kernel_name, launch_observer_user.load());
}

// Strict mode: the device blocks a kernel's closure refers to, each of which must belong to the
// device the kernel runs on (without peer access, another device's memory is an illegal address
// there).
std::vector<std::uintptr_t> checked_uses(const char* kernel_name, cudaStream_t stream,
                                         const void* closure, std::size_t bytes) {
  // The list serves twice: it is checked here against the stream's device, and the caller then
  // hands it to enqueue with the work.
  std::vector<std::uintptr_t> uses = detail::referenced_allocations(closure, bytes);
  const int device = detail::stream_device(stream);
  for (const std::uintptr_t start : uses) {
    // Registered host memory is usable from every device.
    if (!find_device_allocation(reinterpret_cast<const void*>(start), nullptr)) continue;
    const int owner = detail::strict_device_of(reinterpret_cast<const void*>(start));
    if (owner != device) {
      detail::strict_report(
          "kernel %s launched on device %d uses the block at %p of device %d: an illegal "
          "address on a GPU",
          kernel_name, device, reinterpret_cast<const void*>(start), owner);
    }
  }
  return uses;
}

}  // namespace

void set_cancel_flag(const std::atomic<bool>* flag) {
  // Only the pointer is kept. The flag must outlive every launch that carries it, and work queued
  // on a stream may read it long after the launch returned.
  cancel_flag = flag;
}

bool cancel_requested() {
  return cancel_flag != nullptr && cancel_flag->load(std::memory_order_relaxed);
}

namespace detail {
// Lets the copies and fills of memory.cpp stop on the same flag as launches.
const std::atomic<bool>* calling_cancel_flag() {
  return cancel_flag;
}
}  // namespace detail

void set_launch_observer(LaunchObserver observer, void* user) {
  // The user pointer goes first: a thread that already sees the new observer then also finds the
  // pointer meant for it.
  launch_observer_user.store(user);
  launch_observer.store(observer);
}

unsigned worker_count() {
  return detail::WorkerPool::instance().thread_count();
}

// Outside strict mode, a launch on the default stream runs before the call returns and uses the
// caller's closure in place. Any other launch is checked, has its closure copied and is queued.
// Nothing is returned: a refusal shows only in the calling thread's last error.
void launch_closure(const char* kernel_name, dim3 grid, dim3 block, cudaStream_t stream,
                    BlockRunner run_block, const void* kernel_closure, const ClosureOps& ops) {
  const bool strict = detail::strict();
  if (stream == nullptr && !strict) {
    // The default stream follows the work queued earlier on other streams, so that work must
    // finish before this grid starts.
    detail::wait_for_streams();
    // Taken before the configuration check, so each launch counts as one runtime call, valid or
    // not.
    if (const cudaError_t fault = detail::take_fault(kLaunch)) {
      detail::record(fault);
      return;
    }
    if (!valid_configuration(grid, block)) {
      detail::record(cudaErrorInvalidConfiguration);
      return;
    }
    const bool whole =
        detail::WorkerPool::instance().run(grid, block, run_block, kernel_closure, cancel_flag);
    if (!whole) detail::record(orzaHostErrorCancelled);
    // A cancelled launch is observed too; one refused above is not.
    observe(kernel_name);
    return;
  }
  // The first refusal wins, and each check runs only if those before it passed. So stream_device
  // is asked only about a stream known to be live.
  cudaError_t refusal = detail::take_fault(kLaunch);
  if (refusal == cudaSuccess && !valid_configuration(grid, block)) {
    refusal = cudaErrorInvalidConfiguration;
  }
  if (refusal == cudaSuccess && !detail::stream_is_live(stream)) {
    refusal = cudaErrorInvalidResourceHandle;
  }
  if (refusal == cudaSuccess && strict &&
      detail::stream_device(stream) != detail::current_device()) {
    refusal = cudaErrorInvalidResourceHandle;  // a stream of another device
  }
  if (refusal != cudaSuccess) {
    detail::record(refusal);
    return;
  }
  // The caller's closure may be gone by the time a queued kernel runs, so the work gets a copy of
  // its own.
  const void* copy = nullptr;
  try {
    copy = ops.copy(kernel_closure);
  } catch (const std::exception&) {
    // Copying the captures can throw, for example when one of them allocates. The exception stops
    // here and becomes an error code.
    detail::record(cudaErrorMemoryAllocation);
    return;
  }
  std::vector<std::uintptr_t> uses;
  if (strict) uses = checked_uses(kernel_name, stream, copy, ops.bytes);
  const auto release = ops.release;
  // Read here, on the launching thread. The variable is thread-local, so inside the lambda it
  // would name the flag of whichever thread runs the work.
  const std::atomic<bool>* const cancel = cancel_flag;
  refusal = detail::enqueue(
      stream,
      [=] {
        const bool whole = detail::WorkerPool::instance().run(grid, block, run_block, copy, cancel);
        // Once queued, the work owns the copy and releases it after the run, whole or cancelled;
        // the code it returns is the work's result.
        release(copy);
        return whole ? cudaSuccess : orzaHostErrorCancelled;
      },
      std::move(uses));
  if (refusal != cudaSuccess) {
    // Work that was refused never runs, so the copy has to be released here.
    release(copy);
    detail::record(refusal);
    return;
  }
  observe(kernel_name);
}

void check_pointer_argument(const char* kernel_name, std::size_t index, const void* address) {
  if (!detail::strict() || address == nullptr) return;
  detail::RegisteredRange registered{};
  // Memory whose host and device addresses are equal is passed over, since its host address is
  // then right for a kernel as well. So is an address that was not found as a host address.
  if (!detail::find_registered(address, &registered) || !registered.at_host_address ||
      registered.host == registered.device) {
    return;
  }
  detail::strict_report(
      "kernel %s: argument %zu (%p) is the host address of registered host memory (%zu bytes at "
      "%p, whose device address is %p: cudaHostGetDevicePointer): an illegal address on a GPU",
      kernel_name, index, address, registered.size, registered.host, registered.device);
}

void misaligned_argument(const char* kernel_name, std::size_t index, const void* address,
                         std::size_t alignment) {
  // Outside strict mode the misalignment goes unreported.
  if (!detail::strict()) return;
  detail::strict_report(
      "kernel %s: argument %zu (%p) is not aligned to the %zu bytes of what it points to: a "
      "misaligned address on a GPU",
      kernel_name, index, address, alignment);
}

void misaligned_atomic(const char* operation, const void* address) {
  detail::strict_fault("%s on %p, which is not aligned to 8 bytes: a misaligned address on a GPU",
                       operation, address);
}

}  // namespace orza_host
