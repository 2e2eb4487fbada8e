#include "api/table_access.h"

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "api/table_handle_testing.h"
#include "api/table_kinds.h"
#include "common/device_arrays.h"
#include "common/error_check.h"
#include "common/messages.h"
#include "handle_registry.h"
#include "internal_plans.h"

namespace Kesto::CuckooHashing {

namespace {

orza::HandleRegistry<TableRecord>& Registry() {
  // Outlives static destructors.
  static auto* registry = new orza::HandleRegistry<TableRecord>(orza::HandleKind::kTable);
  return *registry;
}

// fork(). A child has only the thread that forked, so a lock that another thread held at the
// fork stays held in the child for good. Before a fork the forking thread takes the registry's
// lock and every table's (waiting a little for calls in flight to end), then the locks of the
// plans and of the output lines; parent and child release them after. A table whose call did
// not end in time is refused in the child rather than waited for.
constexpr auto kForkWait = std::chrono::seconds(2);

void PrepareFork() {
  Registry().mutex().lock();
  const auto deadline = std::chrono::steady_clock::now() + kForkWait;
  Registry().for_each_live_locked([&](TableRecord& record) {
    record.locked_for_fork = false;
    while (!(record.locked_for_fork = record.mutex.try_lock())) {
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  orza::primitives::lock_plans_for_fork();
  LockMessagesForFork();
}

void ReleaseAfterFork(bool child) {
  UnlockMessagesAfterFork();
  orza::primitives::unlock_plans_after_fork();
  Registry().for_each_live_locked([&](TableRecord& record) {
    if (record.locked_for_fork) {
      record.locked_for_fork = false;
      record.mutex.unlock();
    } else if (child) {
      record.lost_in_fork = true;
    }
  });
  Registry().mutex().unlock();
}

orza::HandleRegistry<TableRecord>& tables() {
  static std::once_flag fork_handlers;
  std::call_once(fork_handlers, [] {
    pthread_atfork(
        PrepareFork, [] { ReleaseAfterFork(false); }, [] { ReleaseAfterFork(true); });
  });
  return Registry();
}

}  // namespace

ORZATableHandle RegisterTable(std::unique_ptr<TableRecord>& record) {
  return tables().add(record);
}

void AgeTableHandlesForTesting(unsigned generation) {
  tables().age_for_testing(generation);
}

void SetTableHandleClockForTesting(unsigned next_slot) {
  tables().set_clock_for_testing(next_slot);
}

ORZAResult DestroyTable(ORZATableHandle handle) {
  const std::shared_ptr<TableRecord> record = tables().remove(handle);
  if (!record) return ORZA_ERROR_INVALID_HANDLE;
  if (record->lost_in_fork) {
    // Its lock is held by a thread that does not exist here: the table's memory stays behind.
    new std::shared_ptr<TableRecord>(record);
    return ORZA_OK;
  }
  std::lock_guard lock(record->mutex);
  record->table.reset();
  return ORZA_OK;
}

LockedTable::LockedTable(ORZATableHandle handle) : record_(tables().find(handle)) {
  if (!record_) {
    refusal_ = ORZA_ERROR_INVALID_HANDLE;
    return;
  }
  if (record_->lost_in_fork) {
    PrintWarning(
        "table %u was in use by another thread when the process forked; it cannot be used in "
        "the child process (make tables after the fork, or fork while no call is running).",
        handle);
    refusal_ = ORZA_ERROR_FAILED;
    return;
  }
  lock_ = std::unique_lock(record_->mutex);
  if (!record_->table) {
    refusal_ = ORZA_ERROR_INVALID_HANDLE;  // destroyed while this call waited for it
  } else if ((description_ = FindKind(record_->config.type, record_->key_bits)) == nullptr) {
    refusal_ = ORZA_ERROR_UNSUPPORTED;
  }
  if (refusal_ != ORZA_OK) return;
  int current = 0;
  ORZA_SAFE_CALL(cudaGetDevice(&current));
  if (current != record_->device) {
    ORZA_SAFE_CALL(cudaSetDevice(record_->device));
    caller_device_ = current;
  }
}

LockedTable::~LockedTable() {
  if (caller_device_ >= 0) (void)cudaSetDevice(caller_device_);
}

ORZAResult CheckArray(const char* function, const char* name, const void* array,
                      std::size_t element_bytes, unsigned count) {
  if (count == 0) return ORZA_OK;
  const std::size_t bytes = element_bytes * count;
  if (array != nullptr && reinterpret_cast<std::uintptr_t>(array) % element_bytes != 0) {
    // A GPU faults on it (a misaligned address, which ends the process); x86 would not tell.
    PrintWarning("%s: %s is not aligned to its %zu-byte elements; nothing was done.", function,
                 name, element_bytes);
    return ORZA_ERROR_INVALID_ARGUMENT;
  }
  const ArrayCheck check = CheckDeviceArray(array, bytes);
  switch (check.state) {
    case ArrayState::kUsable:
      return ORZA_OK;
    case ArrayState::kNull:
      PrintWarning("%s: %s is null, but count is %u; nothing was done.", function, name, count);
      break;
    case ArrayState::kNotDeviceMemory:
      PrintWarning(
          "%s: %s is not in device memory (a host address or a freed block); nothing "
          "was done.",
          function, name);
      break;
    case ArrayState::kOtherDevice:
      PrintWarning("%s: %s is memory of device %d, not of the table's device %d; nothing was done.",
                   function, name, check.device, check.expected_device);
      break;
    case ArrayState::kTooShort:
      PrintWarning(
          "%s: %s must hold %u elements (%zu bytes), but its device allocation ends %zu "
          "bytes after it; nothing was done.",
          function, name, count, bytes, check.bytes_available);
      break;
  }
  return ORZA_ERROR_INVALID_ARGUMENT;
}

}  // namespace Kesto::CuckooHashing
