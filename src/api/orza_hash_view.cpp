// The device views of built tables: handing one out, and telling whether one is still valid.
#include "orza_hash_view.h"

#include <atomic>
#include <type_traits>

#include "api/guarded_call.h"
#include "api/table_access.h"
#include "api/table_kinds.h"
#include "api/table_record.h"

using Kesto::CuckooHashing::TableRecord;

namespace {

// A caller built against another layout is refused by the size it passes, so a new layout must
// come with a new size (add a reserved word if need be) and these numbers change with it.
// The host backend's probe table carries the inverse of its slot count, 8 bytes more.
constexpr std::size_t kProbeTableExtra = ORZA_BACKEND_CUDA ? 0 : 8;
static_assert(sizeof(ORZAHashProbeTable) == 64 + kProbeTableExtra);
static_assert(sizeof(ORZAHashBasicView) == 80 + kProbeTableExtra);
static_assert(sizeof(ORZAHashCompactingView) == 80 + kProbeTableExtra);
static_assert(sizeof(ORZAHashMultivalueView) == 96 + kProbeTableExtra);
static_assert(sizeof(ORZAHash64BasicView) == 80 + kProbeTableExtra);
static_assert(sizeof(ORZAHash64CompactingView) == 80 + kProbeTableExtra);
static_assert(sizeof(ORZAHash64MultivalueView) == 96 + kProbeTableExtra);
static_assert(std::is_trivially_copyable_v<ORZAHashBasicView> &&
              std::is_trivially_copyable_v<ORZAHashCompactingView> &&
              std::is_trivially_copyable_v<ORZAHashMultivalueView> &&
              std::is_trivially_copyable_v<ORZAHash64BasicView> &&
              std::is_trivially_copyable_v<ORZAHash64CompactingView> &&
              std::is_trivially_copyable_v<ORZAHash64MultivalueView>);

// The description of `kind` (with keys of `key_bits`) when `size` is the size of this library's
// view of it; else null, with the refusal in `wrong`.
const Kesto::CuckooHashing::TableKind* KindOfView(ORZAHashTableType kind, unsigned key_bits,
                                                  std::size_t size, ORZAResult& wrong) {
  const Kesto::CuckooHashing::TableKind* description =
      Kesto::CuckooHashing::FindKind(kind, key_bits);
  if (description == nullptr) {
    wrong = ORZA_ERROR_UNSUPPORTED;
    return nullptr;
  }
  if (size != description->view_size) {
    wrong = ORZA_ERROR_INVALID_ARGUMENT;
    return nullptr;
  }
  return description;
}

}  // namespace

void Kesto::CuckooHashing::NoteBuild(TableRecord& record, bool succeeded) {
  // Numbered across all tables, so a view never matches a later table under a reused handle.
  static std::atomic<unsigned long long> builds{0};
  record.build = builds.fetch_add(1, std::memory_order_relaxed) + 1;
  record.built = succeeded;
}

namespace {

ORZAResult GetView(ORZATableHandle handle, ORZAHashTableType kind, unsigned key_bits,
                   void* view_out, std::size_t view_size) {
  const Kesto::CuckooHashing::LockedTable locked(handle);
  if (locked.refusal() != ORZA_OK) return locked.refusal();
  TableRecord* record = &locked.record();
  if (view_out == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  if (kind != record->config.type || key_bits != record->key_bits) return ORZA_ERROR_UNSUPPORTED;
  ORZAResult wrong = ORZA_OK;
  const Kesto::CuckooHashing::TableKind* description = KindOfView(kind, key_bits, view_size, wrong);
  if (description == nullptr) return wrong;
  if (record->build == 0 || !record->built ||
      !description->write_view(*record->table, handle, record->build, view_out)) {
    return ORZA_ERROR_FAILED;
  }
  return ORZA_OK;
}

ORZAResult CheckView(ORZAHashTableType kind, unsigned key_bits, const void* view,
                     std::size_t view_size) {
  if (view == nullptr) return ORZA_ERROR_INVALID_HANDLE;
  ORZAResult wrong = ORZA_OK;
  const Kesto::CuckooHashing::TableKind* description = KindOfView(kind, key_bits, view_size, wrong);
  if (description == nullptr) return wrong;
  ORZATableHandle handle = 0;
  unsigned long long build = 0;
  description->read_origin(view, handle, build);
  const Kesto::CuckooHashing::LockedTable locked(handle);
  if (locked.refusal() != ORZA_OK) return ORZA_ERROR_INVALID_HANDLE;
  const TableRecord& record = locked.record();
  // Build numbers are unique to the process: a match is the very build the view was taken of.
  if (build == 0 || record.build != build) return ORZA_ERROR_INVALID_HANDLE;
  return record.config.type == kind && record.key_bits == key_bits ? ORZA_OK
                                                                   : ORZA_ERROR_UNSUPPORTED;
}

}  // namespace

ORZAResult orzaHashGetView(ORZATableHandle handle, ORZAHashTableType kind, void* view_out,
                           std::size_t view_size) {
  return Kesto::CuckooHashing::GuardedCall(
      "orzaHashGetView", false, [&] { return GetView(handle, kind, 32, view_out, view_size); });
}

ORZAResult orzaHashCheckView(ORZAHashTableType kind, const void* view, std::size_t view_size) {
  return Kesto::CuckooHashing::GuardedCall("orzaHashCheckView", false,
                                           [&] { return CheckView(kind, 32, view, view_size); });
}

ORZAResult orzaHash64GetView(ORZATableHandle handle, ORZAHashTableType kind, void* view_out,
                             std::size_t view_size) {
  return Kesto::CuckooHashing::GuardedCall(
      "orzaHash64GetView", false, [&] { return GetView(handle, kind, 64, view_out, view_size); });
}

ORZAResult orzaHash64CheckView(ORZAHashTableType kind, const void* view, std::size_t view_size) {
  return Kesto::CuckooHashing::GuardedCall("orzaHash64CheckView", false,
                                           [&] { return CheckView(kind, 64, view, view_size); });
}
