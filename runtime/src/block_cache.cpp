#include "block_cache.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

#include "device_memory_size.h"

namespace {

// Below this size malloc keeps freed memory itself.
constexpr std::size_t kSmallestKept = std::size_t{128} << 10;
// Kept blocks of all sizes together: an eighth of the device, and at least this much. A call on
// tens of millions of keys frees hundreds of megabytes that the same call makes again.
constexpr std::size_t kLeastKeptLimit = std::size_t{256} << 20;
// Blocks from this size on are whole pages (memory.cpp aligns them so): their pages are handed to
// the kernel to take back when it runs short (MADV_FREE), and stay in place otherwise, so that a
// kept block costs no memory that anything else needs, and a block taken again is not faulted in
// anew unless the kernel took its pages.
constexpr std::size_t kPageAligned = std::size_t{2} << 20;

std::size_t kept_limit() {
  return std::max(kLeastKeptLimit, orza_host::detail::device_memory_size() / 8);
}

// AddressSanitizer catches a use of a freed block only if the block goes back to it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif
#else
constexpr bool kKeepBlocks = true;
#endif

bool is_kept_size(std::size_t bytes) {
  return kKeepBlocks && bytes >= kSmallestKept && bytes <= kept_limit();
}

struct KeptBlock {
  void* memory;
  std::size_t bytes;
  std::size_t alignment;
};

// Held by the forking thread across fork(), as the runtime's other locks are.
struct Kept {
  std::mutex mutex;
  std::vector<KeptBlock> blocks;  // oldest first
  std::size_t bytes = 0;
};

Kept& kept() {
  static Kept* instance = [] {
    auto* made = new Kept;  // outlives every static destructor
    pthread_atfork([] { kept().mutex.lock(); }, [] { kept().mutex.unlock(); },
                   [] { kept().mutex.unlock(); });
    return made;
  }();
  return *instance;
}

}  // namespace

namespace orza_host::detail {

void* take_kept_block(std::size_t bytes, std::size_t alignment) {
  if (!is_kept_size(bytes)) return nullptr;
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  for (auto it = k.blocks.rbegin(); it != k.blocks.rend(); ++it) {
    if (it->bytes == bytes && it->alignment == alignment) {
      void* memory = it->memory;
      k.bytes -= bytes;
      k.blocks.erase(std::next(it).base());
      return memory;
    }
  }
  return nullptr;
}

bool keep_freed_block(void* memory, std::size_t bytes, std::size_t alignment) {
  if (!is_kept_size(bytes)) return false;
  if (alignment >= kPageAligned) madvise(memory, bytes, MADV_FREE);
  const std::size_t limit = kept_limit();
  std::vector<void*> released;
  {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    std::size_t oldest = 0;
    while (k.bytes + bytes > limit && oldest < k.blocks.size()) {
      released.push_back(k.blocks[oldest].memory);
      k.bytes -= k.blocks[oldest].bytes;
      ++oldest;
    }
    k.blocks.erase(k.blocks.begin(), k.blocks.begin() + static_cast<std::ptrdiff_t>(oldest));
    k.blocks.push_back(KeptBlock{memory, bytes, alignment});
    k.bytes += bytes;
  }
  for (void* block : released) std::free(block);
  return true;
}

void free_kept_blocks() {
  std::vector<KeptBlock> released;
  {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    released.swap(k.blocks);
    k.bytes = 0;
  }
  for (const KeptBlock& block : released) std::free(block.memory);
}

std::size_t kept_bytes() {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  return k.bytes;
}

}  // namespace orza_host::detail
