// Streams and events. Each stream runs its work in order on a host thread of its own; a launch
// queued there runs on the worker pool like any other, one launch at a time.
#include "streams.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

#include "runtime_state.h"

struct orza_host_stream {
  std::deque<std::function<cudaError_t()>> queue;
  unsigned outstanding = 0;  // queued or running
  bool closing = false;
  cudaError_t error = cudaSuccess;  // the first failure since the last synchronisation
  std::condition_variable work_ready;
  std::condition_variable drained;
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

// Everything below is guarded by `mutex`, except `outstanding`, which the default stream reads
// without it on every call.
struct Streams {
  std::mutex mutex;
  std::condition_variable all_drained;
  std::condition_variable event_completed;
  std::unordered_set<cudaStream_t> live;
  std::unordered_set<cudaEvent_t> events;
  std::atomic<std::uint64_t> outstanding{0};
};

Streams& streams() {
  static Streams* instance = new Streams;  // stream threads may outlive static destructors
  return *instance;
}

constinit thread_local bool on_stream_thread = false;

void run_stream(cudaStream_t stream) {
  on_stream_thread = true;
  Streams& s = streams();
  std::unique_lock lock(s.mutex);
  for (;;) {
    stream->work_ready.wait(lock, [&] { return !stream->queue.empty() || stream->closing; });
    if (stream->queue.empty()) return;
    std::function<cudaError_t()> work = std::move(stream->queue.front());
    stream->queue.pop_front();
    lock.unlock();
    const cudaError_t error = work();
    work = nullptr;
    lock.lock();
    if (error != cudaSuccess && stream->error == cudaSuccess) stream->error = error;
    if (--stream->outstanding == 0) stream->drained.notify_all();
    if (s.outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1) s.all_drained.notify_all();
  }
}

bool enqueue_locked(Streams& s, cudaStream_t stream, std::function<cudaError_t()> work) {
  if (!s.live.contains(stream)) return false;
  stream->queue.push_back(std::move(work));
  ++stream->outstanding;
  s.outstanding.fetch_add(1, std::memory_order_relaxed);
  stream->work_ready.notify_one();
  return true;
}

bool valid_copy_kind(cudaMemcpyKind kind) {
  return kind >= cudaMemcpyHostToHost && kind <= cudaMemcpyDefault;
}

}  // namespace

namespace orza_host::detail {

void wait_for_streams() {
  if (on_stream_thread) return;
  Streams& s = streams();
  if (s.outstanding.load(std::memory_order_acquire) == 0) return;
  std::unique_lock lock(s.mutex);
  s.all_drained.wait(lock, [&] { return s.outstanding.load(std::memory_order_relaxed) == 0; });
}

bool enqueue(cudaStream_t stream, std::function<cudaError_t()> work) {
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  return enqueue_locked(s, stream, std::move(work));
}

}  // namespace orza_host::detail

cudaError_t cudaStreamCreate(cudaStream_t* stream_out) {
  if (stream_out == nullptr) return record(cudaErrorInvalidValue);
  auto* stream = new (std::nothrow) orza_host_stream;
  if (stream == nullptr) return record(cudaErrorMemoryAllocation);
  Streams& s = streams();
  {
    std::lock_guard lock(s.mutex);
    s.live.insert(stream);
  }
  stream->thread = std::thread(run_stream, stream);
  *stream_out = stream;
  return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  Streams& s = streams();
  {
    std::lock_guard lock(s.mutex);
    if (stream == nullptr || s.live.erase(stream) == 0) {
      return record(cudaErrorInvalidResourceHandle);
    }
    stream->closing = true;
    stream->work_ready.notify_one();
  }
  stream->thread.join();  // after the work queued so far
  delete stream;
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  if (stream == nullptr) return cudaSuccess;  // default-stream work has run when it returned
  Streams& s = streams();
  std::unique_lock lock(s.mutex);
  if (!s.live.contains(stream)) return record(cudaErrorInvalidResourceHandle);
  stream->drained.wait(lock, [&] { return stream->outstanding == 0; });
  const cudaError_t error = stream->error;
  stream->error = cudaSuccess;
  return record(error);
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
  if (stream == nullptr) return cudaSuccess;
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  if (!s.live.contains(stream)) return record(cudaErrorInvalidResourceHandle);
  // Not ready is an answer, not an error: the last error stays as it is.
  return stream->outstanding == 0 ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t cudaMemcpyAsync(void* destination, const void* source, std::size_t count,
                            cudaMemcpyKind kind, cudaStream_t stream) {
  if (stream == nullptr) return cudaMemcpy(destination, source, count, kind);
  if (!valid_copy_kind(kind)) return record(cudaErrorInvalidMemcpyDirection);
  const bool queued = orza_host::detail::enqueue(
      stream, [=] { return cudaMemcpy(destination, source, count, kind); });
  return queued ? cudaSuccess : record(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaMemsetAsync(void* device_pointer, int value, std::size_t count,
                            cudaStream_t stream) {
  if (stream == nullptr) return cudaMemset(device_pointer, value, count);
  const bool queued =
      orza_host::detail::enqueue(stream, [=] { return cudaMemset(device_pointer, value, count); });
  return queued ? cudaSuccess : record(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventCreate(cudaEvent_t* event_out) {
  if (event_out == nullptr) return record(cudaErrorInvalidValue);
  auto* event = new (std::nothrow) orza_host_event;
  if (event == nullptr) return record(cudaErrorMemoryAllocation);
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  s.events.insert(event);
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
  if (stream == nullptr) {
    // The legacy default stream: the event follows the work queued on every stream.
    orza_host::detail::wait_for_streams();
    std::lock_guard lock(s.mutex);
    if (!s.events.contains(event)) return record(cudaErrorInvalidResourceHandle);
    EventState& state = *event->state;
    state.completed = ++state.recorded;
    s.event_completed.notify_all();
    return cudaSuccess;
  }
  std::lock_guard lock(s.mutex);
  if (!s.events.contains(event)) return record(cudaErrorInvalidResourceHandle);
  std::shared_ptr<EventState> state = event->state;
  const std::uint64_t target = state->recorded + 1;
  const bool queued = enqueue_locked(s, stream, [&s, state, target] {
    std::lock_guard completion_lock(s.mutex);
    state->completed = std::max(state->completed, target);
    s.event_completed.notify_all();
    return cudaSuccess;
  });
  if (!queued) return record(cudaErrorInvalidResourceHandle);
  state->recorded = target;
  return cudaSuccess;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  Streams& s = streams();
  std::unique_lock lock(s.mutex);
  if (!s.events.contains(event)) return record(cudaErrorInvalidResourceHandle);
  std::shared_ptr<EventState> state = event->state;
  const std::uint64_t target = state->recorded;
  s.event_completed.wait(lock, [&] { return state->completed >= target; });
  return cudaSuccess;
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  if (!s.events.contains(event)) return record(cudaErrorInvalidResourceHandle);
  return event->state->completed >= event->state->recorded ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int) {
  Streams& s = streams();
  std::unique_lock lock(s.mutex);
  if (!s.events.contains(event)) return record(cudaErrorInvalidResourceHandle);
  std::shared_ptr<EventState> state = event->state;
  const std::uint64_t target = state->recorded;
  if (stream == nullptr) {
    // Default-stream work runs on the calling thread, so the calling thread waits.
    s.event_completed.wait(lock, [&] { return state->completed >= target; });
    return cudaSuccess;
  }
  const bool queued = enqueue_locked(s, stream, [&s, state, target] {
    std::unique_lock wait_lock(s.mutex);
    s.event_completed.wait(wait_lock, [&] { return state->completed >= target; });
    return cudaSuccess;
  });
  return queued ? cudaSuccess : record(cudaErrorInvalidResourceHandle);
}
