// Maps 32-bit handles to objects owned by the registry. Handle 0 is never issued; a handle
// names a slot and that slot's generation, so a destroyed handle is refused, and its number
// comes back only after the slot has been reused 4096 times. Freed slots are reused oldest
// first to make that as late as possible.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace orza {

template <class T>
class HandleRegistry {
 public:
  // Takes ownership; returns 0 (and destroys nothing, the object is handed back untouched in
  // `object`) when no handle can be issued.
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
      entry.object = std::move(object);
      return (entry.generation << kIndexBits) | (index + 1);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }

  // The object a live handle names, or nullptr.
  T* find(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    Entry* entry = lookup(handle);
    return entry ? entry->object.get() : nullptr;
  }

  // Gives up the object of a live handle (nullptr if none) and retires the handle.
  std::unique_ptr<T> remove(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    Entry* entry = lookup(handle);
    if (entry == nullptr) return nullptr;
    std::unique_ptr<T> object = std::move(entry->object);
    entry->generation = (entry->generation + 1) & kGenerationMask;
    free_.push_back((handle & kIndexMask) - 1);
    return object;
  }

 private:
  static constexpr unsigned kIndexBits = 20;
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr std::uint32_t kGenerationMask = (1u << (32 - kIndexBits)) - 1;
  static constexpr std::size_t kMaxEntries = kIndexMask;  // index + 1 must fit the index bits

  struct Entry {
    std::uint32_t generation = 0;
    std::unique_ptr<T> object;
  };

  Entry* lookup(std::uint32_t handle) {
    const std::uint32_t index_plus_one = handle & kIndexMask;
    if (index_plus_one == 0 || index_plus_one > entries_.size()) return nullptr;
    Entry& entry = entries_[index_plus_one - 1];
    if (!entry.object || entry.generation != (handle >> kIndexBits)) return nullptr;
    return &entry;
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::deque<std::uint32_t> free_;
};

}  // namespace orza
