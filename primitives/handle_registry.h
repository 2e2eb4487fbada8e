// Maps 32-bit handles to objects that the registry shares out. A handle holds its registry's
// kind, a slot and that slot's generation:
//
//   bits 31..22 generation, 21..20 kind, 19..0 slot index + 1
//
// so a handle of one kind (a library, a plan, a table) is refused by every registry of another
// kind, and handle 0 is never issued. A destroyed handle is refused for good: its slot is reused
// with the next generation, oldest freed slot first, and a slot whose generations have run out
// is retired instead of wrapping back to a number that was once issued.
//
// Lookups hand out shared ownership, so an object found on one thread stays alive while another
// thread removes its handle; the remover decides what "removed" means for callers still holding
// it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace orza {

enum class HandleKind : std::uint32_t { kLibrary = 0, kPlan = 1, kInternalPlan = 2, kTable = 3 };

template <class T>
class HandleRegistry {
 public:
  explicit HandleRegistry(HandleKind kind) : kind_(static_cast<std::uint32_t>(kind)) {}

  // Takes ownership and returns the new handle; returns 0 and leaves `object` untouched when no
  // handle can be issued.
  std::uint32_t add(std::unique_ptr<T>& object) {
    std::lock_guard lock(mutex_);
    try {
      std::uint32_t index;
      if (!free_.empty()) {
        index = free_.front();
        free_.pop_front();
      } else {
        if (entries_.size() >= kMaxEntries) return 0;
        index = static_cast<std::uint32_t>(entries_.size());
        entries_.emplace_back();
      }
      Entry& entry = entries_[index];
      entry.object = std::shared_ptr<T>(std::move(object));
      return compose(entry.generation, index);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }

  // The object a live handle of this registry's kind names, or nullptr.
  std::shared_ptr<T> find(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    Entry* entry = lookup(handle);
    return entry ? entry->object : nullptr;
  }

  // Retires a live handle and gives up the registry's share of its object (nullptr if the handle
  // is not live). The handle is refused from here on, whoever still holds the object.
  std::shared_ptr<T> remove(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    Entry* entry = lookup(handle);
    if (entry == nullptr) return nullptr;
    std::shared_ptr<T> object = std::move(entry->object);
    entry->object.reset();
    if (entry->generation < kLastGeneration) {
      ++entry->generation;
      free_.push_back((handle & kIndexMask) - 1);
    }  // else the slot is retired: every handle it could issue has been issued
    return object;
  }

 private:
  static constexpr unsigned kIndexBits = 20;
  static constexpr unsigned kKindBits = 2;
  static constexpr unsigned kGenerationShift = kIndexBits + kKindBits;
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr std::uint32_t kKindMask = (1u << kKindBits) - 1;
  static constexpr std::uint32_t kLastGeneration = (1u << (32 - kGenerationShift)) - 1;
  static constexpr std::size_t kMaxEntries = kIndexMask;  // index + 1 must fit the index bits

  struct Entry {
    std::uint32_t generation = 0;
    std::shared_ptr<T> object;
  };

  std::uint32_t compose(std::uint32_t generation, std::uint32_t index) const {
    return (generation << kGenerationShift) | (kind_ << kIndexBits) | (index + 1);
  }

  Entry* lookup(std::uint32_t handle) {
    if (((handle >> kIndexBits) & kKindMask) != kind_) return nullptr;
    const std::uint32_t index_plus_one = handle & kIndexMask;
    if (index_plus_one == 0 || index_plus_one > entries_.size()) return nullptr;
    Entry& entry = entries_[index_plus_one - 1];
    if (!entry.object || entry.generation != (handle >> kGenerationShift)) return nullptr;
    return &entry;
  }

  const std::uint32_t kind_;
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::deque<std::uint32_t> free_;
};

}  // namespace orza
