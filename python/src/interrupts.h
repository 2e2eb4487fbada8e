// Long calls that Ctrl-C interrupts. Python runs signal handlers only on its main thread, with
// the GIL; a call that releases the GIL for seconds would hold KeyboardInterrupt back until it
// ends. So on the main thread a large call runs on a thread of its own while the calling thread
// checks for signals every 50 ms. When a handler raises, the call is cancelled: the host
// runtime stops its launches (orza_host/cancel.h), the module's own passes stop between pieces,
// and the handler's exception is raised once the call has stopped. Its results are dropped; the
// package's tables are replaced whole by a build that finishes (python/orza_hash), so an
// interrupted build leaves the table as it was. Other threads, small calls, and the cuda
// backend run the call on the calling thread without the GIL, as before.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace orza_python {

// Calls of at least this many elements are interruptible.
inline constexpr std::size_t kInterruptibleElements = std::size_t{1} << 20;

// The cancellation flag of the interruptible call the calling thread runs; null for none.
const std::atomic<bool>* CancelFlag() noexcept;

inline bool Cancelled(const std::atomic<bool>* flag) noexcept {
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

// What a pass throws when it has stopped for a cancellation.
struct CallCancelled {};

// Called once with the GIL, at import: the thread whose signals Python handles.
void RememberMainThread();

// Runs `work` without the GIL, interruptibly where `elements` makes it worth a thread. Rethrows
// what `work` throws; throws nb::python_error when a signal handler raised.
void RunReleased(std::size_t elements, const std::function<void()>& work);

template <class Work>
auto Interruptible(std::size_t elements, Work&& work) {
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    RunReleased(elements, work);
  } else {
    std::optional<Result> result;
    RunReleased(elements, [&] { result.emplace(work()); });
    return std::move(*result);
  }
}

}  // namespace orza_python
