/*
 * Works out the emulated device's size and how much memory the machine can still back, from an
 * override, the environment and what Linux reports. The size comes from the first source that
 * gives a nonzero value, the machine's own limits being the last; what can be backed is measured
 * anew at each request. Each reader answers kUnlimited when its source is missing or sets no
 * limit, so that taking the minimum simply ignores it.
 */
#include "device_memory_size.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "runtime_state.h"

namespace {

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
// 0 means no override, which is why passing 0 to the setter restores the default.
std::atomic<std::size_t> size_override{0};

// A number of bytes with an optional binary suffix (K, M, G, T, also as KB or KiB and so on);
// 0 when it does not parse.
std::size_t ParseBytes(const char* text) {
  // The digit test comes first because strtoull would also take leading blanks and a sign, and
  // would turn "-1" into a huge number.
  if (text == nullptr || !std::isdigit(static_cast<unsigned char>(*text))) return 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text, &end, 10);
  const std::string suffix(end);
  unsigned shift = 0;
  if (!suffix.empty()) {
    const std::string units = "KMGT";
    const std::size_t unit = units.find(static_cast<char>(std::toupper(suffix[0])));
    std::string rest = suffix.substr(1);
    for (char& c : rest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (unit == std::string::npos || !(rest.empty() || rest == "B" || rest == "IB")) return 0;
    // The position in "KMGT" gives the power of 1024: for "2GiB" the unit is 2 and the shift 30,
    // so the result is 2 << 30 = 2147483648. A plain "12B" is refused, since B is not a unit by
    // itself.
    shift = 10 * static_cast<unsigned>(unit + 1);
  }
  // Tested before shifting, so that a number too large for size_t saturates instead of losing its
  // high bits.
  if (number > (kUnlimited >> shift)) return kUnlimited;
  return static_cast<std::size_t>(number) << shift;
}

// ParseBytes answers 0 both for zero and for text it cannot read; comparing with "0" keeps a real
// zero and turns the rest into no limit, as for a file that cannot be opened.
std::size_t ReadNumber(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text) || text == "max") return kUnlimited;
  const std::size_t value = ParseBytes(text.c_str());
  return value == 0 && text != "0" ? kUnlimited : value;
}

// The memory cgroup directories that enclose the process, innermost first (v1 and v2).
std::vector<std::string> CgroupDirectories() {
  std::vector<std::string> directories;
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  while (std::getline(file, line)) {
    // A line has the form id:controllers:path. The path is everything after the second colon, so
    // colons within it survive.
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::vector<std::string> roots;
    // Version 2 lines name no controllers, as in "0::/app"; its tree may be mounted at either
    // root. For version 1, the commas added around the list make only the whole name "memory"
    // match.
    if (controllers.empty()) {
      roots = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      roots = {"/sys/fs/cgroup/memory"};
    } else {
      continue;
    }
    // Limits of outer groups bind too, so the walk goes up to the root: "/a/b" yields the root
    // directory followed by "/a/b", then by "/a", then by nothing.
    for (;;) {
      for (const std::string& root : roots) directories.push_back(root + path);
      if (path.empty() || path == "/") break;
      path = path.substr(0, path.rfind('/'));
    }
  }
  return directories;
}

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
      // Both versions' file names are tried in every directory; the ones that do not exist read as
      // kUnlimited and are skipped.
      const std::size_t limit = ReadNumber(directory + limit_file);
      if (limit == kUnlimited) continue;
      // v1 reports "no limit" as a page-rounded huge number.
      if (limit >= (std::size_t{1} << 62)) continue;
      result.limit = std::min(result.limit, limit);
      // Limit and room may come from different groups: an inner one with 1 of 4 GiB used and an
      // outer one with 7 of 8 GiB used give a limit of 4 GiB and a room of 1 GiB.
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
  // sysconf answers -1 on failure, which must not reach the unsigned product.
  if (pages <= 0 || page <= 0) return kUnlimited;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
}

std::size_t AvailableMemory() {
  std::ifstream file("/proc/meminfo");
  std::string name;
  std::size_t kilobytes = 0;
  std::string unit;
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
  // With no limit known from any source the device gets 16 GiB.
  return size == kUnlimited ? std::size_t{1} << 34 : size;
}

}  // namespace

namespace orza_host {

void set_device_memory_size(std::size_t bytes) {
  size_override.store(bytes);
}

namespace detail {

std::size_t device_memory_size() {
  // The override and the variable are looked up at each call, so they can change while the process
  // runs; only the machine's default is computed once and kept. A variable that is unset, zero or
  // unreadable falls through to that default.
  if (const std::size_t forced = size_override.load()) return forced;
  if (const std::size_t configured = ParseBytes(std::getenv("ORZA_HOST_DEVICE_MEMORY"))) {
    return configured;
  }
  static const std::size_t machine = MachineDefault();
  return machine;
}

std::size_t backable_bytes() {
  return std::min(AvailableMemory(), ReadCgroups().room);
}

}  // namespace detail
}  // namespace orza_host
