// The heap pair over calloc/realloc/free. Each block carries a small header
// (a marker and the usable size) so that a resize can zero-fill its new part
// and a release can refuse a pointer that did not come from here.
#include "gateway/core/heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"

namespace gw {
namespace {

constexpr uint64_t kLiveMarker = 0x47574845415042ull;   // live block
constexpr uint64_t kFreedMarker = 0x4657484541504bull;  // released block

struct alignas(16) BlockHeader {
  uint64_t marker;
  uint64_t usable;  // size + slack
};

std::atomic<uint32_t> g_blocks{0};

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader));
}

void LogBlockCount(const char* tag) {
  if (Settings().Debug2) DebugLogF(tag, "Memory blocks = %u", g_blocks.load());
}

}  // namespace

void* GWmalloc(size_t size) {
  void* block = nullptr;
  if (size <= SIZE_MAX - kHeapSlack - sizeof(BlockHeader)) {
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size + kHeapSlack));
    if (header != nullptr) {
      header->marker = kLiveMarker;
      header->usable = size + kHeapSlack;
      block = header + 1;
      g_blocks.fetch_add(1);
    }
  }
  LogBlockCount("GWmalloc");
  return block;
}

void* GWrealloc(void* block, size_t size) {
  if (block == nullptr) return GWmalloc(size);
  BlockHeader* header = HeaderOf(block);
  if (header->marker != kLiveMarker) return nullptr;
  if (size > SIZE_MAX - kHeapSlack - sizeof(BlockHeader)) return nullptr;
  uint64_t old_usable = header->usable;
  uint64_t new_usable = size + kHeapSlack;
  auto* grown = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + new_usable));
  if (grown == nullptr) return nullptr;
  if (new_usable > old_usable) {
    std::memset(reinterpret_cast<unsigned char*>(grown + 1) + old_usable, 0, new_usable - old_usable);
  }
  grown->usable = new_usable;
  return grown + 1;
}

int GWfree(void* block) {
  if (block == nullptr || HeaderOf(block)->marker != kLiveMarker) {
    DebugLog("GWfree", "Error");
    return 0;
  }
  BlockHeader* header = HeaderOf(block);
  header->marker = kFreedMarker;
  std::free(header);
  uint32_t count = g_blocks.load();
  while (count > 0 && !g_blocks.compare_exchange_weak(count, count - 1)) {
  }
  LogBlockCount("GWfree");
  return 1;
}

uint32_t GWBlockCount() { return g_blocks.load(); }

}  // namespace gw
