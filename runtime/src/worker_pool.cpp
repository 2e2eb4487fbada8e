#include "worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <exception>

namespace orza_host {

ORZA_HOST_TLS bool share_taken = false;

namespace detail {

namespace {

WorkerPool* pool = nullptr;

// Where the calling worker stands in the launch it runs: the job, the block it is in and the
// end of its current chunk of blocks.
struct Share {
  WorkerPool* pool = nullptr;
  const void* job = nullptr;
  std::uint64_t block = 0;
  std::uint64_t chunk_end = 0;
};
ORZA_HOST_TLS Share share;
std::once_flag atfork_registered;

// The pool's threads do not exist in a forked child (death tests fork); the child starts a
// pool of its own on its first launch, and the parent's is left untouched.
void forget_pool_in_child() {
  pool = nullptr;
}

// One worker per core the process may run on (taskset, cgroup cpusets), not per core of the
// machine: more workers than that would only take turns.
unsigned usable_cores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::max(1, CPU_COUNT(&allowed));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

WorkerPool& WorkerPool::instance() {
  std::call_once(atfork_registered, [] { pthread_atfork(nullptr, nullptr, forget_pool_in_child); });
  static std::mutex creation_mutex;
  std::lock_guard lock(creation_mutex);
  if (pool == nullptr) pool = new WorkerPool(usable_cores());
  return *pool;
}

WorkerPool::WorkerPool(unsigned thread_count) {
  // A system out of threads leaves a smaller pool, down to the launching thread alone.
  try {
    workers_.reserve(thread_count);
    for (unsigned i = 1; i < thread_count; ++i) workers_.emplace_back([this] { worker_loop(); });
  } catch (const std::exception&) {
  }
  for (auto& worker : workers_) worker.detach();  // the pool lives until the process ends
  thread_count_ = static_cast<unsigned>(workers_.size()) + 1;
}

void WorkerPool::take_chunks(const Job& job) {
  gridDim = job.grid;
  blockDim = job.block;
  share_taken = false;
  share = Share{this, &job, 0, 0};
  while (!share_taken && next_block()) job.run_block(job.closure);
}

bool WorkerPool::next_block() {
  const Job& job = *static_cast<const Job*>(share.job);
  if (++share.block < share.chunk_end) {
    // The next block of the chunk: its index is one on (a 64-bit division costs tens of
    // cycles, and a block index takes three).
    uint3 index = blockIdx;
    if (++index.x == job.grid.x) {
      index.x = 0;
      if (++index.y == job.grid.y) {
        index.y = 0;
        ++index.z;
      }
    }
    blockIdx = index;
    return true;
  }
  if (job.cancel != nullptr && job.cancel->load(std::memory_order_relaxed)) {
    // Chunks are short (a launch has many), so a cancellation is seen soon.
    if (next_block_.load(std::memory_order_relaxed) < job.block_count) {
      cancelled_.store(true, std::memory_order_relaxed);
    }
    return false;
  }
  const std::uint64_t first = next_block_.fetch_add(job.chunk, std::memory_order_relaxed);
  if (first >= job.block_count) return false;
  share.block = first;
  share.chunk_end = std::min(job.block_count, first + job.chunk);
  const std::uint64_t grid_x = job.grid.x;
  const std::uint64_t grid_xy = grid_x * job.grid.y;
  const std::uint64_t b = share.block;
  blockIdx = uint3{static_cast<unsigned>(b % grid_x), static_cast<unsigned>(b % grid_xy / grid_x),
                   static_cast<unsigned>(b / grid_xy)};
  return true;
}

void WorkerPool::worker_loop() {
  std::uint64_t seen = 0;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      // A worker that wakes after the launch has run out of blocks stays out of it, so that
      // the launching thread never waits for a thread the scheduler has not yet run.
      if (!job_open_) continue;
      job = job_;
      ++active_workers_;
    }
    take_chunks(job);
    std::lock_guard lock(mutex_);
    if (--active_workers_ == 0) work_done_.notify_one();
  }
}

bool WorkerPool::run(dim3 grid, dim3 block, BlockRunner run_block, const void* closure,
                     const std::atomic<bool>* cancel) {
  std::lock_guard launch_lock(launch_mutex_);
  cancelled_.store(false, std::memory_order_relaxed);
  const std::uint64_t block_count = std::uint64_t{grid.x} * grid.y * grid.z;
  const std::uint64_t thread_count = block_count * block.x * block.y * block.z;
  // Several chunks per thread balance uneven blocks; chunks of many blocks keep the shared
  // counter off the hot path.
  Job job{
      grid,        block,
      run_block,   closure,
      block_count, std::max<std::uint64_t>(1, block_count / (std::uint64_t{thread_count_} * 16)),
      cancel};
  next_block_.store(0, std::memory_order_relaxed);
  // Waking the pool costs more than running a small grid here.
  constexpr std::uint64_t kInlineThreads = 4096;
  if (thread_count <= kInlineThreads) {
    // The launching thread alone: the whole grid is one chunk.
    job.chunk = block_count;
    take_chunks(job);
    return !cancelled_.load(std::memory_order_relaxed);
  }
  if (workers_.empty()) {
    // The launching thread alone, in chunks that a cancellation can come between.
    job.chunk = std::max<std::uint64_t>(1, block_count / 64);
    take_chunks(job);
    return !cancelled_.load(std::memory_order_relaxed);
  }
  {
    std::lock_guard lock(mutex_);
    job_ = job;
    ++generation_;
    job_open_ = true;
  }
  work_ready_.notify_all();
  take_chunks(job);
  std::unique_lock lock(mutex_);
  job_open_ = false;
  work_done_.wait(lock, [&] { return active_workers_ == 0; });
  return !cancelled_.load(std::memory_order_relaxed);
}

}  // namespace detail

bool next_block_of_share() {
  return detail::share.pool->next_block();
}

}  // namespace orza_host
