// Maps 32-bit handles to objects that the registry shares out. A handle holds its registry's
// kind, a slot and that slot's generation:
//
//   bits 31..22 generation, 21..20 kind, 19..0 slot index + 1
//
// so a handle of one kind (a library, a plan, a table) is refused by every registry of another
// kind, and handle 0 is never issued.
//
// Reuse. Slots are handed out by a clock that walks all 2^20 - 1 of them in turn, passing over
// the live ones; a slot taken again gets its next generation, wrapping after 1024. A handle
// once destroyed is therefore refused until its slot has come round 1024 more times: at least
// 1024 x (2^20 - 1), about 1.07e9, handles of its kind issued after it. A process may create and
// destroy handles for ever; only 2^20 - 1 handles of one kind can be live at once.
//
// Lookups hand out shared ownership, so an object found on one thread stays alive while another
// thread removes its handle; the remover decides what "removed" means for callers still holding
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace orza {

enum class HandleKind : std::uint32_t { kLibrary = 0, kPlan = 1, kInternalPlan = 2, kTable = 3 };

template <class T>
class HandleRegistry {
 public:
  static constexpr unsigned kIndexBits = 20;
  static constexpr std::uint32_t kSlotCount = (1u << kIndexBits) - 1;  // index + 1 fits the bits
  static constexpr std::uint32_t kGenerations = 1u << (32 - kIndexBits - 2);

  // `slot_count` below kSlotCount is for tests, which walk the clock round in a moment.
  explicit HandleRegistry(HandleKind kind, std::uint32_t slot_count = kSlotCount)
      : kind_(static_cast<std::uint32_t>(kind)),
        slot_count_(slot_count < kSlotCount ? slot_count : kSlotCount) {}

  // Takes ownership and returns the new handle; returns 0 and leaves `object` untouched when no
  // handle can be issued (every slot live, or no memory for the bookkeeping).
  std::uint32_t add(std::unique_ptr<T>& object) {
    std::lock_guard lock(mutex_);
    try {
      if (live_.size() >= slot_count_) return 0;
      std::uint32_t index = 0;
      for (;;) {
        index = next_;
        next_ = next_ + 1 == slot_count_ ? 0 : next_ + 1;
        if (index == generations_.size()) {
          generations_.push_back(0);  // the clock's first round: a slot never issued
          break;
        }
        if (live_.count(index) == 0) {
          generations_[index] =
              static_cast<std::uint16_t>((generations_[index] + 1) % kGenerations);
          break;
        }
      }
      live_.emplace(index, std::shared_ptr<T>(std::move(object)));
      return compose(generations_[index], index);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }

  // The object a live handle of this registry's kind names, or nullptr.
  std::shared_ptr<T> find(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = lookup(handle);
    return it != live_.end() ? it->second : nullptr;
  }

  // Retires a live handle and gives up the registry's share of its object (nullptr if the handle
  // is not live). The handle is refused from here on, whoever still holds the object.
  std::shared_ptr<T> remove(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = lookup(handle);
    if (it == live_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    live_.erase(it);
    return object;
  }

  // For fork handlers: the registry's own lock, held across a fork so that the child inherits
  // it whole, and the live objects, visited while that lock is held by the caller.
  std::mutex& mutex() { return mutex_; }
  template <class Visit>
  void for_each_live_locked(Visit&& visit) {
    for (auto& [index, object] : live_) visit(*object);
  }

  // Test hook: every slot that is not live is taken to have been issued up to `generation`, as
  // in a process that has run for a very long time; the clock goes on from where it is.
  void age_for_testing(std::uint32_t generation) {
    std::lock_guard lock(mutex_);
    generations_.resize(slot_count_, 0);
    for (std::uint32_t index = 0; index < slot_count_; ++index) {
      if (live_.count(index) == 0) {
        generations_[index] = static_cast<std::uint16_t>(generation % kGenerations);
      }
    }
  }

  // Test hook: the clock goes on at slot `index`.
  void set_clock_for_testing(std::uint32_t index) {
    std::lock_guard lock(mutex_);
    generations_.resize(slot_count_, 0);
    next_ = index % slot_count_;
  }

 private:
  static constexpr unsigned kKindBits = 2;
  static constexpr unsigned kGenerationShift = kIndexBits + kKindBits;
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr std::uint32_t kKindMask = (1u << kKindBits) - 1;

  using Live = std::unordered_map<std::uint32_t, std::shared_ptr<T>>;

  std::uint32_t compose(std::uint32_t generation, std::uint32_t index) const {
    return (generation << kGenerationShift) | (kind_ << kIndexBits) | (index + 1);
  }

  typename Live::iterator lookup(std::uint32_t handle) {
    if (((handle >> kIndexBits) & kKindMask) != kind_) return live_.end();
    const std::uint32_t index_plus_one = handle & kIndexMask;
    if (index_plus_one == 0 || index_plus_one > generations_.size()) return live_.end();
    const std::uint32_t index = index_plus_one - 1;
    if (generations_[index] != (handle >> kGenerationShift)) return live_.end();
    return live_.find(index);
  }

  const std::uint32_t kind_;
  const std::uint32_t slot_count_;
  std::mutex mutex_;
  std::vector<std::uint16_t> generations_;  // of every slot the clock has reached
  Live live_;                               // slot index -> object
  std::uint32_t next_ = 0;                  // the clock
};

}  // namespace orza
