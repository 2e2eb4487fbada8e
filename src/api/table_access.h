// What every exported function on a table does first: find the record of a handle, hold the
// table's lock for the whole call, and check the caller's device arrays before anything changes.
// Calls on one table are thereby serialised, each seeing a whole table; calls on different tables
// share nothing here but the registry's short lookup.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "api/table_kinds.h"
#include "api/table_record.h"
#include "orza_hash.h"

namespace Kesto::CuckooHashing {

// Registers a new record; returns its handle, or 0 (and leaves `record` untouched) when no
// handle can be issued.
ORZATableHandle RegisterTable(std::unique_ptr<TableRecord>& record);

// Retires the handle, waits for a call in progress on the table, then destroys the table.
// ORZA_ERROR_INVALID_HANDLE when the handle names no live table.
ORZAResult DestroyTable(ORZATableHandle handle);

// A table, locked for one call.
class LockedTable {
 public:
  // Finds and locks the table of `handle`. refusal() is ORZA_ERROR_INVALID_HANDLE for a handle
  // that names no live table (0, another kind's handle, a destroyed one), ORZA_ERROR_UNSUPPORTED
  // for a kind that is not offered, ORZA_ERROR_FAILED (after its line) in a forked child for a
  // table that another thread was using at the fork, ORZA_OK otherwise.
  // The calling thread's device is the table's for the call, and is given back at its end.
  explicit LockedTable(ORZATableHandle handle);
  ~LockedTable();
  LockedTable(const LockedTable&) = delete;
  LockedTable& operator=(const LockedTable&) = delete;

  ORZAResult refusal() const { return refusal_; }
  ORZAHashTableType kind() const { return record_->config.type; }
  unsigned key_bits() const { return record_->key_bits; }
  // The description of the table's kind and key width (only an offered one is locked).
  const TableKind& description() const { return *description_; }
  TableObject& table() const { return *record_->table; }
  TableRecord& record() const { return *record_; }

 private:
  std::shared_ptr<TableRecord> record_;
  std::unique_lock<std::mutex> lock_;
  ORZAResult refusal_ = ORZA_OK;
  const TableKind* description_ = nullptr;
  int caller_device_ = -1;  // the device to give back, when the call changed it
};

// ORZA_OK when `array` can be used for `count` elements of `element_bytes` (orza_hash.h says what
// is checked on each backend; on both, the array must be aligned to `element_bytes` and be
// memory of the current device), else ORZA_ERROR_INVALID_ARGUMENT after a line that names
// `function`, the array and the reason. A count of 0 accepts any array, null included.
ORZAResult CheckArray(const char* function, const char* name, const void* array,
                      std::size_t element_bytes, unsigned count);

}  // namespace Kesto::CuckooHashing
