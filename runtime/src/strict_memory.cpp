#include "strict_memory.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "strict.h"

namespace orza_host::detail {

namespace {

constexpr std::size_t kDeviceAlignment = 256;
// Freed blocks kept inaccessible before their address space is given back.
constexpr std::size_t kQuarantinedBlocks = 4096;

enum State : int { kEmpty = 0, kLive = 1, kFreed = 2 };
// What a mapping is: a device block, or the device address of registered host memory.
enum Kind : int { kBlock = 0, kAlias = 1, kReadOnlyAlias = 2 };

// A mapping of one block; read without a lock by the fault handler. For an alias, `start` is
// the device address of the registered range's first byte and `host` its host address.
struct Mapping {
  std::atomic<std::uintptr_t> base{0};
  std::atomic<std::size_t> length{0};
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::size_t> size{0};
  std::atomic<int> device{0};
  std::atomic<int> state{kEmpty};
  std::atomic<int> kind{kBlock};
  std::atomic<std::uintptr_t> host{0};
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
    const int kind = entry.kind.load();
    char text[320];
    if (kind != kBlock) {
      const auto host = reinterpret_cast<void*>(entry.host.load());
      const std::size_t mapped = entry.length.load() - static_cast<std::size_t>(getpagesize());
      const char* what = "registered host memory, a write to memory registered read-only";
      if (state == kFreed) {
        what = "host memory that was unregistered";
      } else if (address - base >= mapped) {
        what = "past the end of registered host memory";
      }
      std::snprintf(text, sizeof text,
                    "!!! orza host runtime (strict): access at %p to the device address of %s "
                    "(%zu bytes at host address %p, device address %p): an illegal address on "
                    "a GPU\n",
                    info->si_addr, what, size, host, reinterpret_cast<void*>(start));
    } else if (state == kFreed) {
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
  entry.kind.store(kBlock);
  entry.host.store(0);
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

namespace {

std::size_t page_size() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Whether the pages [first, end) all lie in private anonymous mappings that can be read and
// written (the heap, a stack, anonymous mappings), as /proc/self/maps lists them: pages that a
// shared mapping may stand in for without changing what the program sees.
bool private_anonymous(std::uintptr_t first, std::uintptr_t end) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  std::uintptr_t covered = first;
  char line[512];
  bool at_line_start = true;
  while (covered < end && std::fgets(line, sizeof line, maps) != nullptr) {
    const bool starts_line = at_line_start;
    at_line_start = std::strchr(line, '\n') != nullptr;
    if (!starts_line) continue;  // the rest of a long line
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char permissions[5] = {};
    unsigned long long inode = 1;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %*s %*s %llu", &from, &to, permissions,
                    &inode) != 4) {
      break;
    }
    if (to <= covered) continue;
    if (from > covered) break;  // a hole
    if (permissions[0] != 'r' || permissions[1] != 'w' || permissions[3] != 'p' || inode != 0) {
      break;
    }
    covered = to;
  }
  std::fclose(maps);
  return covered >= end;
}

#if defined(__clang__)
#define ORZA_NO_MEMCPY_IDIOM __attribute__((no_builtin("memcpy")))
#else
#define ORZA_NO_MEMCPY_IDIOM __attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif

// Copies a page that may hold memory of others beside the registered range (free heap blocks
// among it), which a sanitizer would take for the program's reads of freed memory: a plain loop
// of words, left uninstrumented and not turned into a call of memcpy.
__attribute__((noinline, no_sanitize("address", "thread"))) ORZA_NO_MEMCPY_IDIOM void
copy_whole_page(unsigned char* out, const unsigned char* in, std::size_t bytes) {
  for (std::size_t offset = 0; offset < bytes; offset += sizeof(std::uint64_t)) {
    std::uint64_t word;
    __builtin_memcpy(&word, in + offset, sizeof word);
    __builtin_memcpy(out + offset, &word, sizeof word);
  }
}

// The inner pages (all within the registered range) first and the first and last page last:
// those may hold other data, which other threads may be writing, so the time between their copy
// and the remap is kept short.
void copy_pages(void* to, const void* from, std::size_t length) {
  const std::size_t page = page_size();
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (length > 2 * page) std::memcpy(out + page, in + page, length - 2 * page);
  copy_whole_page(out, in, page);
  if (length > page) copy_whole_page(out + length - page, in + length - page, page);
}

// Replaces the pages at `at` by a private copy of what they hold now; false if no memory for
// the copy could be had (the pages stay as they are).
bool make_private(void* at, std::size_t length, int protection) {
  void* copy = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) return false;
  copy_pages(copy, at, length);
  if (protection != (PROT_READ | PROT_WRITE)) mprotect(copy, length, protection);
  if (mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, at) == MAP_FAILED) {
    munmap(copy, length);
    return false;
  }
  return true;
}

}  // namespace

void* strict_alias(void* host, std::size_t size, bool read_only, std::size_t* entry_out) {
  Mappings& m = mappings();
  install_handler(m);
  const std::size_t page = page_size();
  const auto host_start = reinterpret_cast<std::uintptr_t>(host);
  const std::uintptr_t first = host_start / page * page;
  const std::uintptr_t end = round_up(host_start + size, page);
  const std::size_t length = end - first;
  if (!private_anonymous(first, end)) return nullptr;
  std::size_t index = 0;
  {
    std::lock_guard lock(m.mutex);
    if (m.empty.empty() && !m.quarantine.empty()) unmap_oldest_freed(m);
    if (m.empty.empty()) return nullptr;
    index = m.empty.back();
    m.empty.pop_back();
  }
  auto give_back = [&m, index] {
    std::lock_guard lock(m.mutex);
    m.empty.push_back(index);
  };
  const int file = memfd_create("orza registered host memory", MFD_CLOEXEC);
  if (file < 0 || ftruncate(file, static_cast<off_t>(length)) != 0) {
    if (file >= 0) close(file);
    give_back();
    return nullptr;
  }
  // The device address's pages, then a guard page.
  void* base =
      mmap(nullptr, length + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED ||
      mmap(base, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file, 0) == MAP_FAILED) {
    if (base != MAP_FAILED) munmap(base, length + page);
    close(file);
    give_back();
    return nullptr;
  }
  copy_pages(base, reinterpret_cast<const void*>(first), length);
  if (mmap(reinterpret_cast<void*>(first), length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
           file, 0) == MAP_FAILED) {
    strict_fault("cudaHostRegister(%p, %zu): the host pages could not be mapped again", host, size);
  }
  close(file);  // the mappings keep the pages
  if (read_only) mprotect(base, length, PROT_READ);
  const std::uintptr_t device = reinterpret_cast<std::uintptr_t>(base) + (host_start - first);
  {
    std::lock_guard lock(m.mutex);
    Mapping& entry = m.entries[index];
    entry.base.store(reinterpret_cast<std::uintptr_t>(base));
    entry.length.store(length + page);
    entry.start.store(device);
    entry.size.store(size);
    entry.device.store(0);
    entry.kind.store(read_only ? kReadOnlyAlias : kAlias);
    entry.host.store(host_start);
    entry.state.store(kLive, std::memory_order_release);
  }
  *entry_out = index;
  return reinterpret_cast<void*>(device);
}

void strict_unalias(std::size_t index) {
  Mappings& m = mappings();
  Mapping& entry = m.entries[index];
  const std::size_t page = page_size();
  void* const base = reinterpret_cast<void*>(entry.base.load());
  const std::size_t length = entry.length.load() - page;
  const std::uintptr_t first = entry.host.load() / page * page;
  // Without memory for the copy the host keeps the shared pages, which serve it as well.
  (void)make_private(reinterpret_cast<void*>(first), length, PROT_READ | PROT_WRITE);
  mprotect(base, length, PROT_READ | PROT_WRITE);
  madvise(base, length, MADV_REMOVE);  // the pages are given back
  mprotect(base, length, PROT_NONE);
  std::lock_guard lock(m.mutex);
  entry.state.store(kFreed, std::memory_order_release);
  m.quarantine.push_back(index);
  trim_quarantine(m);
}

void strict_unshare_in_child(std::size_t index) {
  Mapping& entry = mappings_instance->entries[index];
  if (entry.state.load() != kLive || entry.kind.load() == kBlock) return;
  const std::size_t page = page_size();
  const std::size_t length = entry.length.load() - page;
  const std::uintptr_t first = entry.host.load() / page * page;
  (void)make_private(reinterpret_cast<void*>(first), length, PROT_READ | PROT_WRITE);
  (void)make_private(reinterpret_cast<void*>(entry.base.load()), length,
                     entry.kind.load() == kReadOnlyAlias ? PROT_READ : PROT_READ | PROT_WRITE);
}

}  // namespace orza_host::detail
