#include "strict_memory.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace orza_host::detail {

namespace {

constexpr std::size_t kDeviceAlignment = 256;
// Freed blocks kept inaccessible before their address space is given back.
constexpr std::size_t kQuarantinedBlocks = 4096;

enum State : int { kEmpty = 0, kLive = 1, kFreed = 2 };

// A mapping of one block; read without a lock by the fault handler.
struct Mapping {
  std::atomic<std::uintptr_t> base{0};
  std::atomic<std::size_t> length{0};
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::size_t> size{0};
  std::atomic<int> device{0};
  std::atomic<int> state{kEmpty};
};

constexpr std::size_t kMappings = std::size_t{1} << 16;

struct Mappings {
  std::mutex mutex;
  std::array<Mapping, kMappings> entries;
  std::deque<std::size_t> quarantine;          // freed entries, oldest first
  std::vector<std::size_t> empty;              // entries that map nothing
  std::map<std::uintptr_t, std::size_t> live;  // block start -> entry
  struct sigaction previous {};
};

Mappings* mappings_instance = nullptr;

// A forked child keeps the mappings but not the threads: a lock one of them held is made anew.
void reset_lock_in_child() {
  new (&mappings_instance->mutex) std::mutex;
}

Mappings& mappings() {
  static const bool made = [] {
    mappings_instance = new Mappings;
    for (std::size_t i = kMappings; i-- > 0;) mappings_instance->empty.push_back(i);
    pthread_atfork(nullptr, nullptr, reset_lock_in_child);
    return true;
  }();
  (void)made;
  return *mappings_instance;
}

void unmap_oldest_freed(Mappings& m) {
  const std::size_t index = m.quarantine.front();
  Mapping& entry = m.entries[index];
  m.quarantine.pop_front();
  entry.state.store(kEmpty, std::memory_order_release);
  munmap(reinterpret_cast<void*>(entry.base.load()), entry.length.load());
  m.empty.push_back(index);
}

std::size_t round_up(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

void write_report(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  (void)!write(STDERR_FILENO, text, length);
}

void on_fault(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  Mappings& m = mappings();
  for (const Mapping& entry : m.entries) {
    const int state = entry.state.load(std::memory_order_acquire);
    const std::uintptr_t base = entry.base.load(std::memory_order_relaxed);
    if (state == kEmpty || address < base || address - base >= entry.length.load()) continue;
    const std::uintptr_t start = entry.start.load();
    const std::size_t size = entry.size.load();
    char text[256];
    if (state == kFreed) {
      std::snprintf(text, sizeof text,
                    "!!! orza host runtime (strict): access at %p to a freed device block (%zu "
                    "bytes at %p): an illegal address on a GPU\n",
                    info->si_addr, size, reinterpret_cast<void*>(start));
    } else {
      std::snprintf(text, sizeof text,
                    "!!! orza host runtime (strict): access at %p, %zu bytes past the end of a "
                    "device block (%zu bytes at %p): an illegal address on a GPU\n",
                    info->si_addr, static_cast<std::size_t>(address - (start + size)), size,
                    reinterpret_cast<void*>(start));
    }
    write_report(text);
    std::abort();
  }
  // Not a device block: whoever handled this signal before handles it.
  const struct sigaction& previous = m.previous;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
      previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  ::signal(signal, SIG_DFL);  // the access faults again and ends the process as it would
}

void install_handler(Mappings& m) {
  static std::once_flag installed;
  std::call_once(installed, [&m] {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &m.previous);
  });
}

// Gives back the address space of the oldest freed blocks beyond the quarantine's size.
void trim_quarantine(Mappings& m) {
  while (m.quarantine.size() > kQuarantinedBlocks) unmap_oldest_freed(m);
}

}  // namespace

void* strict_allocate(std::size_t size, int device) {
  Mappings& m = mappings();
  install_handler(m);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t used = round_up(size, kDeviceAlignment);
  const std::size_t length = round_up(used, page) + page;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  auto* const guard = static_cast<unsigned char*>(base) + (length - page);
  mprotect(guard, page, PROT_NONE);
  unsigned char* const start = guard - used;
  std::lock_guard lock(m.mutex);
  // Every entry taken: the oldest freed block gives its entry back.
  if (m.empty.empty() && !m.quarantine.empty()) unmap_oldest_freed(m);
  if (m.empty.empty()) {
    munmap(base, length);
    return nullptr;
  }
  const std::size_t index = m.empty.back();
  m.empty.pop_back();
  Mapping& entry = m.entries[index];
  entry.base.store(reinterpret_cast<std::uintptr_t>(base));
  entry.length.store(length);
  entry.start.store(reinterpret_cast<std::uintptr_t>(start));
  entry.size.store(size);
  entry.device.store(device);
  entry.state.store(kLive, std::memory_order_release);
  m.live.emplace(reinterpret_cast<std::uintptr_t>(start), index);
  return start;
}

bool strict_release(void* block) {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  Mappings& m = mappings();
  std::lock_guard lock(m.mutex);
  const auto found = m.live.find(start);
  if (found == m.live.end()) return false;
  const std::size_t index = found->second;
  m.live.erase(found);
  Mapping& entry = m.entries[index];
  void* const base = reinterpret_cast<void*>(entry.base.load());
  madvise(base, entry.length.load(), MADV_DONTNEED);
  mprotect(base, entry.length.load(), PROT_NONE);
  entry.state.store(kFreed, std::memory_order_release);
  m.quarantine.push_back(index);
  trim_quarantine(m);
  return true;
}

int strict_device_of(const void* block) {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  Mappings& m = mappings();
  std::lock_guard lock(m.mutex);
  auto it = m.live.upper_bound(address);
  if (it == m.live.begin()) return 0;
  const Mapping& entry = m.entries[(--it)->second];
  return address - entry.start.load() < std::max<std::size_t>(entry.size.load(), 1)
             ? entry.device.load()
             : 0;
}

}  // namespace orza_host::detail
