// A persistent pool that runs the blocks of one launch at a time on one thread per core, the
// launching thread included.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "orza_host/device.h"

namespace orza_host::detail {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned thread_count);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned thread_count() const { return thread_count_; }

  // Runs blocks 0 .. grid volume - 1 and returns when every one has finished; false when
  // `cancel` (may be null) was set before every block had begun, and the blocks not begun were
  // left out.
  bool run(dim3 grid, dim3 block, BlockRunner run_block, const void* closure,
           const std::atomic<bool>* cancel = nullptr);

  // The process-wide pool; a forked child gets a fresh one.
  static WorkerPool& instance();

 private:
  struct Job {
    dim3 grid;
    dim3 block;
    BlockRunner run_block = nullptr;
    const void* closure = nullptr;
    std::uint64_t block_count = 0;
    std::uint64_t chunk = 1;
    const std::atomic<bool>* cancel = nullptr;  // checked before each chunk
  };

  void worker_loop();
  void take_chunks(const Job& job);
  // The next block of the calling worker's share: from its current chunk, else a new chunk.
  // Sets blockIdx; false when the grid has no blocks left.
  bool next_block();

  friend bool orza_host::next_block_of_share();

  unsigned thread_count_ = 1;
  std::mutex launch_mutex_;  // one launch at a time, whatever host thread launches

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  Job job_;
  std::uint64_t generation_ = 0;  // the latest job
  bool job_open_ = false;         // false once the launching thread has claimed its last block
  unsigned active_workers_ = 0;   // workers that joined the open job and have not left it
  std::atomic<std::uint64_t> next_block_{0};
  std::atomic<bool> cancelled_{false};  // the open job left blocks out
  std::vector<std::thread> workers_;
};

}  // namespace orza_host::detail
