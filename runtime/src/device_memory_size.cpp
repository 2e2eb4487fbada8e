/*
 * Bounds the emulated device by what the process may really use. The size comes from the first
 * source that answers: the override, the environment variable, then a machine figure worked out
 * once. The room left right now is instead read afresh from /proc and the cgroup files at each
 * call. Both use ReadCgroups, which takes the least limit and the least room over the enclosing
 * cgroups. Throughout, kUnlimited means that no bound is known, so an unreadable source drops out
 * of each std::min.
 */
#include "device_memory_size.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "runtime_state.h"
#include "settings.h"

namespace {

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
// 0 means no override, so a device of no memory cannot be forced through it.
std::atomic<std::size_t> size_override{0};

// A file that is missing and a word that is not a number, such as the "max" of cgroup v2, both
// read as kUnlimited.
std::size_t ReadNumber(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text)) return kUnlimited;
  return orza_host::detail::parse_whole(text, 0, kUnlimited).value_or(kUnlimited);
}

// The memory cgroup directories that enclose the process, innermost first (v1 and v2).
std::vector<std::string> CgroupDirectories() {
  std::vector<std::string> directories;
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  // Each line is "id:controllers:path". "4:cpu,memory:/a/b" gives the directories /a/b, /a and the
  // root itself under /sys/fs/cgroup/memory, in that order.
  while (std::getline(file, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::vector<std::string> roots;
    if (controllers.empty()) {
      // An empty controller list marks the v2 hierarchy, mounted at the first root, or at the
      // second on a system that runs v1 beside it. Directories that do not exist do no harm: their
      // files read as kUnlimited.
      roots = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      // The commas put around the list make "memory" match only as a whole name, wherever it
      // stands.
      roots = {"/sys/fs/cgroup/memory"};
    } else {
      continue;
    }
    for (;;) {
      for (const std::string& root : roots) directories.push_back(root + path);
      if (path.empty() || path == "/") break;
      // The kernel writes the path with a leading slash, so each round cuts at least one character
      // and the loop ends at the empty path.
      path = path.substr(0, path.rfind('/'));
    }
  }
  return directories;
}

// The two minima may come from different cgroups: with 1 of 8 GiB used in one and 9 of 10 GiB in
// another, limit is 8 GiB and room is 1 GiB.
struct CgroupRoom {
  std::size_t limit = kUnlimited;  // the least limit of the enclosing cgroups
  std::size_t room = kUnlimited;   // the least room below a limit
};

CgroupRoom ReadCgroups() {
  CgroupRoom result;
  for (const std::string& directory : CgroupDirectories()) {
    for (const auto& [limit_file, usage_file] :
         {std::pair{"/memory.max", "/memory.current"},
          std::pair{"/memory.limit_in_bytes", "/memory.usage_in_bytes"}}) {
      const std::size_t limit = ReadNumber(directory + limit_file);
      if (limit == kUnlimited) continue;
      // v1 reports "no limit" as a page-rounded huge number.
      if (limit >= (std::size_t{1} << 62)) continue;
      result.limit = std::min(result.limit, limit);
      // An unreadable usage leaves the limit counted but says nothing of the room; a usage at or
      // past the limit means a room of 0.
      const std::size_t usage = ReadNumber(directory + usage_file);
      if (usage != kUnlimited)
        result.room = std::min(result.room, usage < limit ? limit - usage : 0);
    }
  }
  return result;
}

std::size_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  // sysconf answers -1 when it cannot tell, which would turn into a huge number if converted.
  if (pages <= 0 || page <= 0) return kUnlimited;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
}

std::size_t AvailableMemory() {
  std::ifstream file("/proc/meminfo");
  std::string name;
  std::size_t kilobytes = 0;
  std::string unit;
  // Reads by words, three at a time, not by lines. Entries without a unit (the HugePages counts)
  // break that pattern and end the loop, but MemAvailable stands well before them.
  while (file >> name >> kilobytes >> unit) {
    if (name == "MemAvailable:") return kilobytes * 1024;
  }
  return kUnlimited;
}

std::size_t MachineDefault() {
  std::size_t size = std::min(PhysicalMemory(), ReadCgroups().limit);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    size = std::min(size, static_cast<std::size_t>(limit.rlim_cur));
  }
  // With no bound known at all, the device gets 16 GiB.
  return size == kUnlimited ? std::size_t{1} << 34 : size;
}

}  // namespace

namespace orza_host {

void set_device_memory_size(std::size_t bytes) {
  size_override.store(bytes);
}

namespace detail {

std::size_t device_memory_size() {
  if (const std::size_t forced = size_override.load()) return forced;
  // Read at every call, so that a process may change it between allocations.
  if (const char* value = std::getenv("ORZA_HOST_DEVICE_MEMORY")) {
    if (const std::optional<std::size_t> configured = parse_bytes(value)) return *configured;
    // A size that cannot be read is no size at all, rather than the whole machine: the caller
    // meant to bound the device.
    report_setting("ORZA_HOST_DEVICE_MEMORY", value,
                   "a size (bytes, or a number with K, M, G or T: 1048576, 96M, 1.5G, 12KiB)",
                   "the device has no memory to give until it is");
    // cudaMalloc then refuses every request but one of zero bytes as out of memory.
    return 0;
  }
  // Worked out once, at the first call that gets this far: a cgroup limit changed later does not
  // move the device's size, though backable_bytes sees it.
  static const std::size_t machine = MachineDefault();
  return machine;
}

std::size_t backable_bytes() {
  // Opens several files at each call, which is why cudaMalloc asks only for requests of 64 MiB and
  // more.
  return std::min(AvailableMemory(), ReadCgroups().room);
}

}  // namespace detail
}  // namespace orza_host
