// Device-side vocabulary of the host runtime: the CUDA qualifiers, the per-thread built-in
// indices, device atomics, and the launch that runs a grid on the worker pool. Kernels written
// for CUDA compile unchanged against this header with the host C++ compiler.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "orza_host/runtime.h"

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline __attribute__((always_inline))

// Built-in indices. Each worker thread has its own copy; the launch sets them before it runs a
// thread of a block. constinit spares every access the check for dynamic initialisation, and
// initial-exec makes it a single thread-pointer-relative load.
#define ORZA_HOST_TLS __attribute__((tls_model("initial-exec"))) constinit thread_local
extern ORZA_HOST_API ORZA_HOST_TLS uint3 threadIdx;
extern ORZA_HOST_API ORZA_HOST_TLS uint3 blockIdx;
extern ORZA_HOST_API ORZA_HOST_TLS dim3 blockDim;
extern ORZA_HOST_API ORZA_HOST_TLS dim3 gridDim;

// Device atomics. CUDA's atomics are relaxed; so are these.
template <class T>
inline T orza_host_atomic_exchange(T* address, T value) {
  return std::atomic_ref<T>(*address).exchange(value, std::memory_order_relaxed);
}
inline unsigned int atomicExch(unsigned int* address, unsigned int value) {
  return orza_host_atomic_exchange(address, value);
}
namespace orza_host {
[[noreturn]] ORZA_HOST_API void misaligned_atomic(const char* operation, const void* address);
}
inline unsigned long long atomicExch(unsigned long long* address, unsigned long long value) {
  if (reinterpret_cast<std::uintptr_t>(address) % 8 != 0) [[unlikely]]
    orza_host::misaligned_atomic("atomicExch", address);
  return orza_host_atomic_exchange(address, value);
}
inline unsigned long long atomicCAS(unsigned long long* address, unsigned long long compare,
                                    unsigned long long value) {
  if (reinterpret_cast<std::uintptr_t>(address) % 8 != 0) [[unlikely]]
    orza_host::misaligned_atomic("atomicCAS", address);
  std::atomic_ref<unsigned long long>(*address).compare_exchange_strong(
      compare, value, std::memory_order_relaxed, std::memory_order_relaxed);
  return compare;  // holds the old value whether or not the swap happened
}
inline unsigned int atomicCAS(unsigned int* address, unsigned int compare, unsigned int value) {
  std::atomic_ref<unsigned int>(*address).compare_exchange_strong(
      compare, value, std::memory_order_relaxed, std::memory_order_relaxed);
  return compare;
}
inline unsigned int atomicAdd(unsigned int* address, unsigned int value) {
  return std::atomic_ref<unsigned int>(*address).fetch_add(value, std::memory_order_relaxed);
}

// The 64-bit adds, minima and maxima of CUDA (sm_60 and newer for double), for per-group
// accumulators. A GPU faults on one that is not aligned to 8 bytes; so does strict mode here.
namespace orza_host {
template <class T>
inline void check_atomic_alignment(const char* operation, T* address) {
  if (reinterpret_cast<std::uintptr_t>(address) % 8 != 0) [[unlikely]]
    misaligned_atomic(operation, address);
}
// Replaces *address by `value` while `better(value, old)`; returns the old value.
template <class T, class Better>
inline T atomic_replace_while(T* address, T value, Better better) {
  std::atomic_ref<T> word(*address);
  T old = word.load(std::memory_order_relaxed);
  while (better(value, old) && !word.compare_exchange_weak(old, value, std::memory_order_relaxed,
                                                           std::memory_order_relaxed)) {
  }
  return old;
}
}  // namespace orza_host
inline unsigned long long atomicAdd(unsigned long long* address, unsigned long long value) {
  orza_host::check_atomic_alignment("atomicAdd", address);
  return std::atomic_ref<unsigned long long>(*address).fetch_add(value, std::memory_order_relaxed);
}
inline double atomicAdd(double* address, double value) {
  orza_host::check_atomic_alignment("atomicAdd", address);
  return std::atomic_ref<double>(*address).fetch_add(value, std::memory_order_relaxed);
}
inline long long atomicMin(long long* address, long long value) {
  orza_host::check_atomic_alignment("atomicMin", address);
  return orza_host::atomic_replace_while(address, value,
                                         [](long long v, long long old) { return v < old; });
}
inline long long atomicMax(long long* address, long long value) {
  orza_host::check_atomic_alignment("atomicMax", address);
  return orza_host::atomic_replace_while(address, value,
                                         [](long long v, long long old) { return v > old; });
}
inline unsigned long long atomicMin(unsigned long long* address, unsigned long long value) {
  orza_host::check_atomic_alignment("atomicMin", address);
  return orza_host::atomic_replace_while(
      address, value, [](unsigned long long v, unsigned long long old) { return v < old; });
}
inline unsigned long long atomicMax(unsigned long long* address, unsigned long long value) {
  orza_host::check_atomic_alignment("atomicMax", address);
  return orza_host::atomic_replace_while(
      address, value, [](unsigned long long v, unsigned long long old) { return v > old; });
}

namespace orza_host {

// Runs one block: the launch hands it the block's index already stored in blockIdx.
using BlockRunner = void (*)(const void* kernel_closure);

// How the runtime keeps a kernel's closure beyond the launch call: its size (strict mode reads
// its words for the device blocks it refers to), a copy for queued work, and the copy's end.
struct ClosureOps {
  std::size_t bytes;
  const void* (*copy)(const void* kernel_closure);
  void (*release)(const void* kernel_closure);
};

template <class Closure>
inline constexpr ClosureOps closure_ops{
    sizeof(Closure),
    [](const void* closure) -> const void* {
      return new Closure(*static_cast<const Closure*>(closure));
    },
    [](const void* closure) { delete static_cast<const Closure*>(closure); }};

// Validates the configuration like CUDA does (the error goes to the last error and nothing
// runs), then runs every block of the grid on the worker pool. On the default stream in default
// mode it runs before it returns, after the work queued before it on the blocking streams; on a
// stream (and, in strict mode, on the default stream too) it is queued with a copy of the
// closure and returns at once. A stream that is not live is refused
// (cudaErrorInvalidResourceHandle) and nothing runs.
ORZA_HOST_API void launch_closure(const char* kernel_name, dim3 grid, dim3 block,
                                  cudaStream_t stream, BlockRunner run_block,
                                  const void* kernel_closure, const ClosureOps& ops);

// Strict mode: reports a pointer argument that is the host address of registered host memory
// whose device address differs (an illegal address on a GPU that cannot use host pointers) and
// ends the process; does nothing in default mode.
ORZA_HOST_API void check_pointer_argument(const char* kernel_name, std::size_t index,
                                          const void* address);

// Strict mode: reports a pointer argument not aligned for its type (a misaligned-address fault
// on a GPU) and ends the process; does nothing in default mode.
ORZA_HOST_API void misaligned_argument(const char* kernel_name, std::size_t index,
                                       const void* address, std::size_t alignment);

// Set when a kernel ran the rest of its worker's share of the launch itself (run_interleaved);
// the block loop then stops handing out threads. Each worker clears it as it joins a launch.
extern ORZA_HOST_API ORZA_HOST_TLS bool share_taken;

// The next block of the calling worker's share of the running launch: sets blockIdx and
// returns true, or false when the grid has no blocks left. The worker claims further blocks of
// the grid as it goes, as the block loop does.
ORZA_HOST_API bool next_block_of_share();

// The threads of the calling worker's share of the running launch, from the calling thread
// on, by linear index: linear block index ((blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x +
// blockIdx.x) times the threads of a block, plus the thread's linear index in its block, in 32
// bits. With blocks of one dimension this is the index kernels compute as (blockIdx.y *
// gridDim.x + blockIdx.x) * blockDim.x + threadIdx.x. blockIdx follows the share's blocks and
// threadIdx stays at the calling thread's: code that runs the share this way reads the index
// it is given, not the built-ins. Inline: a cursor steps once per thread.
class ShareThreads {
 public:
  ShareThreads() {
    const dim3 block = blockDim;
    block_threads_ = block.x * block.y * block.z;
    const unsigned in_block = (threadIdx.z * block.y + threadIdx.y) * block.x + threadIdx.x;
    next_ = block_base() + in_block;
    end_ = next_ - in_block + block_threads_;
  }

  // Sets `index` to the next thread of the share and returns true, or returns false once the
  // share is done (a later call returns false as well).
  bool next(unsigned& index) {
    if (next_ == end_ && !next_block()) return false;
    index = next_++;
    return true;
  }

  // The index of the share's remaining threads of the current block: first .. end - 1.
  unsigned block_first() const { return next_; }
  unsigned block_end() const { return end_; }
  // Moves past the current block's remaining threads, to the next block of the share; false
  // once the share is done.
  bool next_block() {
    if (done_ || !next_block_of_share()) {
      done_ = true;
      next_ = end_;
      return false;
    }
    next_ = block_base();
    end_ = next_ + block_threads_;
    return true;
  }

 private:
  unsigned block_base() const {
    const dim3 grid = gridDim;
    const uint3 b = blockIdx;
    return ((b.z * grid.y + b.y) * grid.x + b.x) * block_threads_;
  }

  unsigned block_threads_ = 0;
  unsigned next_ = 0;
  unsigned end_ = 0;
  bool done_ = false;
};

// Runs body(index) for the calling thread and the rest of the calling worker's share of the
// launch, by linear index (see ShareThreads), in a tight loop per block: for kernels whose
// threads are independent and cheap, where running each thread through the block loop would
// cost more than its work. The block loop then stops handing out threads.
template <class Body>
void run_share(const Body& body) {
  // A copy of its own, which no store of the body can reach: its captures stay in registers.
  const Body item = body;
  ShareThreads threads;
  do {
    const unsigned end = threads.block_end();
    for (unsigned index = threads.block_first(); index != end; ++index) item(index);
  } while (threads.next_block());
  share_taken = true;
}

template <class Closure>
void run_block_threads(const void* closure) {
  const Closure& kernel = *static_cast<const Closure*>(closure);
  const dim3 block = blockDim;
  if (block.y == 1 && block.z == 1) {
    // The shape of every launch in the library: only threadIdx.x changes.
    threadIdx = uint3{0, 0, 0};
    for (unsigned x = 0; x < block.x; ++x) {
      threadIdx.x = x;
      kernel();
      if (share_taken) return;
    }
    return;
  }
  for (unsigned z = 0; z < block.z; ++z)
    for (unsigned y = 0; y < block.y; ++y)
      for (unsigned x = 0; x < block.x; ++x) {
        threadIdx = uint3{x, y, z};
        kernel();
        if (share_taken) return;
      }
}

template <class Closure>
void launch(const char* kernel_name, dim3 grid, dim3 block, const Closure& kernel) {
  launch_closure(kernel_name, grid, block, nullptr, &run_block_threads<Closure>, &kernel,
                 closure_ops<Closure>);
}

// A launch on a stream returns once it is queued; the kernel's arguments are copied with it,
// as CUDA copies them at the launch.
template <class Closure>
void launch(const char* kernel_name, dim3 grid, dim3 block, cudaStream_t stream,
            const Closure& kernel) {
  launch_closure(kernel_name, grid, block, stream, &run_block_threads<Closure>, &kernel,
                 closure_ops<Closure>);
}

template <class Kernel>
struct KernelParameters;
template <class... Parameters>
struct KernelParameters<void (*)(Parameters...)> {
  using Values = std::tuple<std::decay_t<Parameters>...>;
};

// Launches `kernel` on `stream` with the arguments converted to its parameter types here, at the
// launch, as <<<>>> does: work queued on a stream never reads a variable that changed since.
template <auto kernel, class... Arguments>
void launch_kernel(const char* kernel_name, dim3 grid, dim3 block, cudaStream_t stream,
                   Arguments&&... arguments) {
  using Values = typename KernelParameters<decltype(kernel)>::Values;
  Values values(std::forward<Arguments>(arguments)...);
  // A GPU faults on a pointer that is not aligned for what it points to; x86 does not.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using Value = std::tuple_element_t<I, Values>;
          if constexpr (std::is_pointer_v<Value>) {
            constexpr std::size_t alignment = alignof(std::remove_pointer_t<Value>);
            if (reinterpret_cast<std::uintptr_t>(std::get<I>(values)) % alignment != 0) {
              misaligned_argument(kernel_name, I, std::get<I>(values), alignment);
            }
            check_pointer_argument(kernel_name, I, std::get<I>(values));
          }
        }(),
        ...);
  }
  (std::index_sequence_for<Arguments...>{});
  launch(kernel_name, grid, block, stream,
         [values = std::move(values)] { std::apply(kernel, values); });
}

}  // namespace orza_host
