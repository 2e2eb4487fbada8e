// Streams and events. Each stream runs its work in order on a host thread of its own; a launch
// queued there runs on the worker pool like any other, one launch at a time. In strict mode the
// legacy default stream is such a queue too, and a lazy one: its work starts only once a
// synchronising call, an event or a blocking stream needs it, the latest a GPU may run it.
#include "streams.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "devices.h"
#include "memory_ops.h"
#include "orza_host/streams.h"
#include "runtime_state.h"
#include "strict.h"

struct orza_host_stream;

namespace {

using StreamPointer = std::shared_ptr<orza_host_stream>;

// Work of another stream that must have finished first: its first `count` items.
struct Dependency {
  StreamPointer stream;
  std::uint64_t count;
};

struct Work {
  std::function<cudaError_t()> run;
  std::vector<std::uintptr_t> uses;  // strict mode: the device allocations it refers to
  std::vector<Dependency> after;     // strict mode: the legacy default stream's ordering
};

}  // namespace

// Guarded by the streams' mutex. The handle is the object's address; a handle is looked up
// among the live streams before it is used, so a stale or invented one is refused, and those
// who wait on a stream hold it, so destroying it under them is safe.
struct orza_host_stream {
  std::deque<Work> queue;
  std::uint64_t queued = 0;             // items ever queued
  std::uint64_t completed = 0;          // items finished
  std::uint64_t released = UINT64_MAX;  // the lazy default stream runs items up to this count
  bool blocking = true;                 // orders itself with the legacy default stream
  bool closing = false;
  int device = 0;
  cudaError_t error = cudaSuccess;  // the first failure since the last synchronisation
  std::vector<std::uintptr_t> running_uses;
  std::thread thread;
};

namespace {

// Records of an event: the latest one asked for and the latest one that completed.
struct EventState {
  std::uint64_t recorded = 0;
  std::uint64_t completed = 0;
};

}  // namespace

// Work that waits for an event holds its state, so the handle may be destroyed before it runs.
struct orza_host_event {
  std::shared_ptr<EventState> state = std::make_shared<EventState>();
};

namespace {

using orza_host::detail::record;
using orza_host::detail::strict;

// Everything below is guarded by `mutex`, except `outstanding`, which the default stream reads
// without it on every call in default mode.
struct Streams {
  std::mutex mutex;
  std::condition_variable changed;  // work finished, was queued or released; an event completed
  std::unordered_map<cudaStream_t, StreamPointer> live;
  std::unordered_set<cudaEvent_t> events;
  StreamPointer default_stream;  // strict mode, made at its first use
  std::atomic<std::uint64_t> outstanding{0};
};

Streams* streams_instance = nullptr;

// A forked child has none of the parent's stream threads (the strict default stream's
// included), and a lock some parent thread held stays held: it starts with streams of its own.
void forget_streams_in_child() {
  streams_instance = new Streams;
}

Streams& streams() {
  static const bool made = [] {
    streams_instance = new Streams;  // stream threads may outlive static destructors
    pthread_atfork(nullptr, nullptr, forget_streams_in_child);
    return true;
  }();
  (void)made;
  return *streams_instance;
}

constinit thread_local bool on_stream_thread = false;

bool ready(const orza_host_stream& stream) {
  if (stream.queue.empty() || stream.completed >= stream.released) return false;
  for (const Dependency& dependency : stream.queue.front().after) {
    if (dependency.stream->completed < dependency.count) return false;
  }
  return true;
}

void run_stream(const StreamPointer& stream) {
  on_stream_thread = true;
  Streams& s = streams();
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.changed.wait(lock,
                   [&] { return ready(*stream) || (stream->closing && stream->queue.empty()); });
    if (stream->queue.empty()) return;
    Work work = std::move(stream->queue.front());
    stream->queue.pop_front();
    stream->running_uses = std::move(work.uses);
    lock.unlock();
    const cudaError_t error = work.run();
    work = Work{};
    lock.lock();
    stream->running_uses.clear();
    if (error != cudaSuccess && stream->error == cudaSuccess) stream->error = error;
    ++stream->completed;
    s.outstanding.fetch_sub(1, std::memory_order_acq_rel);
    s.changed.notify_all();
  }
}

// Starts the stream's thread; false when the system has no thread to give.
bool start_thread(const StreamPointer& stream) {
  try {
    if (orza_host::detail::take_fault(orza_host::kThread) != cudaSuccess) {
      throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
    }
    stream->thread = std::thread([stream] { run_stream(stream); });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Strict mode: the default stream, made at its first use; null if no thread could be had.
orza_host_stream* default_stream_locked(Streams& s) {
  if (s.default_stream == nullptr) {
    auto stream = std::make_shared<orza_host_stream>();
    stream->released = 0;
    if (!start_thread(stream)) return nullptr;
    stream->thread.detach();  // it lives as long as the process
    s.default_stream = std::move(stream);
  }
  return s.default_stream.get();
}

// Lets the lazy default stream run everything queued on it so far.
void release_default_locked(Streams& s) {
  if (s.default_stream != nullptr && s.default_stream->released != s.default_stream->queued) {
    s.default_stream->released = s.default_stream->queued;
    s.changed.notify_all();
  }
}

// The work queued so far on the blocking streams (and, with `every`, on all streams).
std::vector<Dependency> queued_work_locked(Streams& s, bool every) {
  std::vector<Dependency> pending;
  for (const auto& [handle, stream] : s.live) {
    if ((every || stream->blocking) && stream->completed < stream->queued) {
      pending.push_back(Dependency{stream, stream->queued});
    }
  }
  return pending;
}

void wait_locked(Streams& s, std::unique_lock<std::mutex>& lock,
                 const std::vector<Dependency>& dependencies) {
  for (const Dependency& dependency : dependencies) {
    s.changed.wait(lock, [&] { return dependency.stream->completed >= dependency.count; });
  }
}

StreamPointer find_live_locked(Streams& s, cudaStream_t stream) {
  const auto it = s.live.find(stream);
  return it == s.live.end() ? nullptr : it->second;
}

cudaError_t enqueue_locked(Streams& s, cudaStream_t stream, Work work) {
  orza_host_stream* target = nullptr;
  if (stream == nullptr) {
    target = default_stream_locked(s);
    if (target == nullptr) return cudaErrorMemoryAllocation;
  } else {
    const auto it = s.live.find(stream);
    if (it == s.live.end()) return cudaErrorInvalidResourceHandle;
    target = it->second.get();
  }
  if (strict()) {
    if (target == s.default_stream.get()) {
      // The legacy default stream follows the work queued on every blocking stream.
      work.after = queued_work_locked(s, false);
    } else if (target->blocking && s.default_stream != nullptr &&
               s.default_stream->completed < s.default_stream->queued) {
      // ... and a blocking stream's work follows the default stream's.
      release_default_locked(s);
      work.after.push_back(Dependency{s.default_stream, s.default_stream->queued});
    }
  }
  target->queue.push_back(std::move(work));
  ++target->queued;
  s.outstanding.fetch_add(1, std::memory_order_relaxed);
  s.changed.notify_all();
  return cudaSuccess;
}

bool valid_copy_kind(cudaMemcpyKind kind) {
  return kind >= cudaMemcpyHostToHost && kind <= cudaMemcpyDefault;
}

}  // namespace

namespace orza_host::detail {

void wait_for_streams() {
  if (on_stream_thread) return;
  if (strict()) {
    (void)synchronize_default_stream();
    return;
  }
  Streams& s = streams();
  if (s.outstanding.load(std::memory_order_acquire) == 0) return;
  std::unique_lock lock(s.mutex);
  wait_locked(s, lock, queued_work_locked(s, false));
}

cudaError_t enqueue(cudaStream_t stream, std::function<cudaError_t()> work,
                    std::vector<std::uintptr_t> uses) {
  Streams& s = streams();
  try {
    std::lock_guard lock(s.mutex);
    return enqueue_locked(s, stream, Work{std::move(work), std::move(uses), {}});
  } catch (const std::exception&) {
    return cudaErrorMemoryAllocation;
  }
}

cudaError_t synchronize_default_stream() {
  if (on_stream_thread) return cudaSuccess;
  Streams& s = streams();
  std::unique_lock lock(s.mutex);
  std::vector<Dependency> pending = queued_work_locked(s, false);
  if (s.default_stream == nullptr) {
    wait_locked(s, lock, pending);
    return cudaSuccess;
  }
  release_default_locked(s);
  pending.push_back(Dependency{s.default_stream, s.default_stream->queued});
  wait_locked(s, lock, pending);
  const cudaError_t error = s.default_stream->error;
  s.default_stream->error = cudaSuccess;
  return error;
}

cudaError_t synchronize_device() {
  Streams& s = streams();
  std::unique_lock lock(s.mutex);
  std::vector<Dependency> pending = queued_work_locked(s, true);
  cudaError_t error = cudaSuccess;
  if (s.default_stream != nullptr) {
    release_default_locked(s);
    pending.push_back(Dependency{s.default_stream, s.default_stream->queued});
  }
  wait_locked(s, lock, pending);
  if (s.default_stream != nullptr) {
    error = s.default_stream->error;
    s.default_stream->error = cudaSuccess;
  }
  return error;
}

bool used_by_queued_work(std::uintptr_t start) {
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  auto uses = [start](const orza_host_stream& stream) {
    auto in = [start](const std::vector<std::uintptr_t>& starts) {
      return std::find(starts.begin(), starts.end(), start) != starts.end();
    };
    if (in(stream.running_uses)) return true;
    return std::any_of(stream.queue.begin(), stream.queue.end(),
                       [&](const Work& work) { return in(work.uses); });
  };
  if (s.default_stream != nullptr && uses(*s.default_stream)) return true;
  return std::any_of(s.live.begin(), s.live.end(),
                     [&](const auto& entry) { return uses(*entry.second); });
}

bool stream_is_live(cudaStream_t stream) {
  if (stream == nullptr) return true;
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  return s.live.contains(stream);
}

int stream_device(cudaStream_t stream) {
  if (stream != nullptr) {
    Streams& s = streams();
    std::lock_guard lock(s.mutex);
    if (const StreamPointer found = find_live_locked(s, stream)) return found->device;
  }
  return current_device();
}

}  // namespace orza_host::detail

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream_out, unsigned int flags) {
  if (stream_out == nullptr || (flags & ~cudaStreamNonBlocking) != 0) {
    return record(cudaErrorInvalidValue);
  }
  StreamPointer stream;
  try {
    stream = std::make_shared<orza_host_stream>();
  } catch (const std::bad_alloc&) {
    return record(cudaErrorMemoryAllocation);
  }
  stream->blocking = (flags & cudaStreamNonBlocking) == 0;
  stream->device = orza_host::detail::current_device();
  if (!start_thread(stream)) return record(cudaErrorMemoryAllocation);
  Streams& s = streams();
  try {
    std::lock_guard lock(s.mutex);
    s.live.emplace(stream.get(), stream);
  } catch (const std::bad_alloc&) {
    {
      std::lock_guard lock(s.mutex);
      stream->closing = true;
      s.changed.notify_all();
    }
    stream->thread.join();
    return record(cudaErrorMemoryAllocation);
  }
  *stream_out = stream.get();
  return cudaSuccess;
}

cudaError_t cudaStreamCreate(cudaStream_t* stream_out) {
  return cudaStreamCreateWithFlags(stream_out, cudaStreamDefault);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  Streams& s = streams();
  StreamPointer destroyed;
  {
    std::lock_guard lock(s.mutex);
    destroyed = find_live_locked(s, stream);
    if (destroyed == nullptr) return record(cudaErrorInvalidResourceHandle);
    s.live.erase(stream);
    destroyed->closing = true;
    s.changed.notify_all();
  }
  // After the work queued so far; those who still wait on the stream hold it.
  if (destroyed->thread.get_id() == std::this_thread::get_id()) {
    destroyed->thread.detach();
  } else {
    destroyed->thread.join();
  }
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  if (stream == nullptr) {
    // Default mode: default-stream work has run when its call returned.
    return strict() ? record(orza_host::detail::synchronize_default_stream()) : cudaSuccess;
  }
  Streams& s = streams();
  std::unique_lock lock(s.mutex);
  const StreamPointer found = find_live_locked(s, stream);
  if (found == nullptr) return record(cudaErrorInvalidResourceHandle);
  const std::uint64_t target = found->queued;
  s.changed.wait(lock, [&] { return found->completed >= target; });
  const cudaError_t error = found->error;
  found->error = cudaSuccess;
  return record(error);
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  orza_host_stream* found = nullptr;
  if (stream == nullptr) {
    found = s.default_stream.get();
    release_default_locked(s);  // a loop of queries must see the work end
    if (found == nullptr) return cudaSuccess;
  } else {
    const auto it = s.live.find(stream);
    if (it == s.live.end()) return record(cudaErrorInvalidResourceHandle);
    found = it->second.get();
  }
  // Not ready is an answer, not an error: the last error stays as it is.
  return found->completed == found->queued ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t cudaMemcpyAsync(void* destination, const void* source, std::size_t count,
                            cudaMemcpyKind kind, cudaStream_t stream) {
  if (stream == nullptr) return cudaMemcpy(destination, source, count, kind);
  if (!valid_copy_kind(kind)) return record(cudaErrorInvalidMemcpyDirection);
  std::vector<std::uintptr_t> uses;
  if (strict()) {
    const void* ends[2] = {destination, source};
    uses = orza_host::detail::referenced_allocations(ends, sizeof ends);
  }
  const cudaError_t queued = orza_host::detail::enqueue(
      stream, [=] { return orza_host::detail::copy_now(destination, source, count, kind); },
      std::move(uses));
  return queued == cudaSuccess ? cudaSuccess : record(queued);
}

cudaError_t cudaMemsetAsync(void* device_pointer, int value, std::size_t count,
                            cudaStream_t stream) {
  if (stream == nullptr) return cudaMemset(device_pointer, value, count);
  std::vector<std::uintptr_t> uses;
  if (strict()) uses = orza_host::detail::referenced_allocations(&device_pointer, sizeof(void*));
  const cudaError_t queued = orza_host::detail::enqueue(
      stream, [=] { return orza_host::detail::fill_now(device_pointer, value, count); },
      std::move(uses));
  return queued == cudaSuccess ? cudaSuccess : record(queued);
}

cudaError_t cudaEventCreate(cudaEvent_t* event_out) {
  if (event_out == nullptr) return record(cudaErrorInvalidValue);
  auto* event = new (std::nothrow) orza_host_event;
  if (event == nullptr) return record(cudaErrorMemoryAllocation);
  Streams& s = streams();
  try {
    std::lock_guard lock(s.mutex);
    s.events.insert(event);
  } catch (const std::bad_alloc&) {
    delete event;
    return record(cudaErrorMemoryAllocation);
  }
  *event_out = event;
  return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  if (s.events.erase(event) == 0) return record(cudaErrorInvalidResourceHandle);
  delete event;
  return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  Streams& s = streams();
  if (stream == nullptr && !strict()) {
    // The legacy default stream: the event follows the work queued on every blocking stream.
    orza_host::detail::wait_for_streams();
    std::lock_guard lock(s.mutex);
    if (!s.events.contains(event)) return record(cudaErrorInvalidResourceHandle);
    EventState& state = *event->state;
    state.completed = ++state.recorded;
    s.changed.notify_all();
    return cudaSuccess;
  }
  try {
    std::lock_guard lock(s.mutex);
    if (!s.events.contains(event)) return record(cudaErrorInvalidResourceHandle);
    std::shared_ptr<EventState> state = event->state;
    const std::uint64_t target = state->recorded + 1;
    const cudaError_t queued = enqueue_locked(s, stream,
                                              Work{[&s, state, target] {
                                                     std::lock_guard completion_lock(s.mutex);
                                                     state->completed =
                                                         std::max(state->completed, target);
                                                     s.changed.notify_all();
                                                     return cudaSuccess;
                                                   },
                                                   {},
                                                   {}});
    if (queued != cudaSuccess) return record(queued);
    state->recorded = target;
    return cudaSuccess;
  } catch (const std::exception&) {
    return record(cudaErrorMemoryAllocation);
  }
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  Streams& s = streams();
  std::unique_lock lock(s.mutex);
  if (!s.events.contains(event)) return record(cudaErrorInvalidResourceHandle);
  release_default_locked(s);
  std::shared_ptr<EventState> state = event->state;
  const std::uint64_t target = state->recorded;
  s.changed.wait(lock, [&] { return state->completed >= target; });
  return cudaSuccess;
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  if (!s.events.contains(event)) return record(cudaErrorInvalidResourceHandle);
  release_default_locked(s);  // a loop of queries must see the event complete
  return event->state->completed >= event->state->recorded ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int) {
  Streams& s = streams();
  try {
    std::unique_lock lock(s.mutex);
    if (!s.events.contains(event)) return record(cudaErrorInvalidResourceHandle);
    std::shared_ptr<EventState> state = event->state;
    const std::uint64_t target = state->recorded;
    release_default_locked(s);  // the event may follow default-stream work
    if (stream == nullptr && !strict()) {
      // Default-stream work runs on the calling thread, so the calling thread waits.
      s.changed.wait(lock, [&] { return state->completed >= target; });
      return cudaSuccess;
    }
    const cudaError_t queued =
        enqueue_locked(s, stream,
                       Work{[&s, state, target] {
                              std::unique_lock wait_lock(s.mutex);
                              s.changed.wait(wait_lock, [&] { return state->completed >= target; });
                              return cudaSuccess;
                            },
                            {},
                            {}});
    return queued == cudaSuccess ? cudaSuccess : record(queued);
  } catch (const std::exception&) {
    return record(cudaErrorMemoryAllocation);
  }
}

bool orza_host::is_live_stream(cudaStream_t stream) {
  return orza_host::detail::stream_is_live(stream);
}
