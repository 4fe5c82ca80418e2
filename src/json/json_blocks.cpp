// Blocks of the values' containers and records.  Each block carries the
// region it was carved from, or null when it came from the installed
// allocator on its own.  While a parse runs on a thread, that thread's
// blocks are carved from regions of the allocator one after another, so
// a value costs no allocator call; a region goes back to the allocator
// when the parse has moved on from it and its last block is freed.
#include <atomic>
#include <cstdint>

#include "json/json.h"
#include "json/json_internal.h"

namespace vyk::Json {

namespace {

constexpr size_t kPrefix = sizeof(void*);
constexpr size_t kRegionHead = 16;
constexpr size_t kLargestCarved = 4096;
constexpr size_t kFirstRegion = 256;
constexpr size_t kLargestRegion = 64 * 1024;
// The count of a region still being carved: far above any number of its
// blocks, so frees during the parse never bring it to zero.
constexpr int64_t kOpen = int64_t{1} << 62;

struct Region {
  std::atomic<int64_t> live;  // blocks not yet freed (plus kOpen while carved)
};
static_assert(sizeof(Region) <= kRegionHead);

thread_local BlockArena* t_arena = nullptr;

void* prefixed(void* block, Region* owner) {
  *static_cast<Region**>(block) = owner;
  return static_cast<char*>(block) + kPrefix;
}

// Drops `count` blocks of a region; the last one frees it.
void release(Region* region, int64_t count) {
  if (region->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
    region->~Region();
    Free(region);
  }
}

}  // namespace

BlockArena::~BlockArena() { close(); }

void BlockArena::close() {
  if (region_ == nullptr) return;
  auto* region = static_cast<Region*>(region_);
  region_ = nullptr;
  next_ = end_ = nullptr;
  // From here on the count holds exactly the blocks still in use.
  release(region, kOpen - carved_);
  carved_ = 0;
}

void* BlockArena::take(size_t bytes) {
  if (static_cast<size_t>(end_ - next_) < bytes) {
    size_t size = regionSize_;
    while (size < bytes + kRegionHead) size *= 2;
    void* block = Malloc(size);
    if (block == nullptr) return nullptr;  // the caller asks the allocator for the block alone
    close();
    auto* region = new (block) Region();
    region->live.store(kOpen, std::memory_order_relaxed);
    region_ = region;
    next_ = static_cast<char*>(block) + kRegionHead;
    end_ = static_cast<char*>(block) + size;
    if (regionSize_ < kLargestRegion) regionSize_ *= 2;
  }
  void* block = next_;
  next_ += bytes;
  ++carved_;
  return prefixed(block, static_cast<Region*>(region_));
}

BlockArena* BlockArena::install(BlockArena* arena) {
  BlockArena* previous = t_arena;
  t_arena = arena;
  return previous;
}

BlockArena::BlockArena() : regionSize_(kFirstRegion) {}

namespace detail {

void* allocateBlock(size_t size) {
  if (size > static_cast<size_t>(-1) - 2 * kPrefix) return nullptr;
  const size_t bytes = (size + kPrefix + kPrefix - 1) & ~(kPrefix - 1);
  BlockArena* arena = t_arena;
  if (arena != nullptr && bytes <= kLargestCarved) {
    void* carved = arena->take(bytes);
    if (carved != nullptr) return carved;
  }
  void* block = Malloc(size + kPrefix);
  return block != nullptr ? prefixed(block, nullptr) : nullptr;
}

void freeBlock(void* block) noexcept {
  if (block == nullptr) return;
  void* start = static_cast<char*>(block) - kPrefix;
  Region* owner = *static_cast<Region**>(start);
  if (owner == nullptr) {
    Free(start);
  } else {
    release(owner, 1);
  }
}

}  // namespace detail

}  // namespace vyk::Json
