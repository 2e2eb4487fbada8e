#include <atomic>
#include <mutex>

#include "runtime_state.h"

namespace {

struct ArmedFault {
  unsigned operations = 0;  // 0: nothing armed
  unsigned remaining = 0;   // matching calls still to pass, the failing one included
  cudaError_t error = cudaSuccess;
  bool fired = false;
};

std::mutex fault_mutex;
ArmedFault armed;
// The operations of the armed fault, read without the lock: every runtime call asks, and
// nearly always nothing is armed.
std::atomic<unsigned> armed_operations{0};
std::atomic<std::uint64_t> call_count{0};

}  // namespace

namespace orza_host {

void inject_fault(unsigned operations, unsigned nth, cudaError_t error) {
  std::lock_guard lock(fault_mutex);
  armed = ArmedFault{nth == 0 ? 0u : operations, nth, error, false};
  armed_operations.store(armed.operations, std::memory_order_release);
}

void clear_fault() {
  std::lock_guard lock(fault_mutex);
  armed = ArmedFault{};
  armed_operations.store(0, std::memory_order_release);
}

bool fault_fired() {
  std::lock_guard lock(fault_mutex);
  return armed.fired;
}

std::uint64_t runtime_call_count() {
  return call_count.load(std::memory_order_relaxed);
}

namespace detail {

cudaError_t take_fault(Operation operation) {
  call_count.fetch_add(1, std::memory_order_relaxed);
  if ((armed_operations.load(std::memory_order_acquire) & operation) == 0) return cudaSuccess;
  std::lock_guard lock(fault_mutex);
  if ((armed.operations & operation) == 0 || --armed.remaining != 0) return cudaSuccess;
  armed.operations = 0;
  armed_operations.store(0, std::memory_order_release);
  armed.fired = true;
  return armed.error;
}

}  // namespace detail
}  // namespace orza_host
