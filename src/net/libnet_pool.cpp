// The library's memory pools: a first-fit allocator over one area with a
// used and a free list in address order, free neighbours merged at once.
#include <cstdlib>
#include <cstring>

#include "net/libnet_internal.h"
#include "net/vyk_net_errors.h"

namespace vyk::net {
namespace {

// Offset that ends a list in the block links and in the pool's heads and tails; offset 0 is the
// first block, so it cannot serve.
constexpr uint32_t kNone = 0xffffffffu;

// Precedes each payload; next and prev link the block into either the used or the free list, and
// payload counts the bytes after the header, always a multiple of 8.
struct BlockHeader {
  uint32_t next;
  uint32_t prev;
  uint32_t payload;
  uint32_t unused;
};
static_assert(sizeof(BlockHeader) == kBlockHeaderSize);

BlockHeader* hdr(LibnetPool* p, uint32_t off) {
  return reinterpret_cast<BlockHeader*>(p->start + off);
}
// Offset just past the block, where a touching following block would start; mergeIfAdjacent
// compares it with the next free block's offset.
uint32_t endOf(LibnetPool* p, uint32_t off) { return off + kBlockHeaderSize + hdr(p, off)->payload; }
uint32_t areaSize(LibnetPool* p) { return static_cast<uint32_t>(p->end - p->start); }

void unlink(LibnetPool* p, uint32_t& head, uint32_t& tail, uint32_t off) {
  BlockHeader* b = hdr(p, off);
  if (b->prev == kNone) head = b->next; else hdr(p, b->prev)->next = b->next;
  if (b->next == kNone) tail = b->prev; else hdr(p, b->next)->prev = b->prev;
  b->next = b->prev = kNone;
}

// Inserts a block into a list kept in address order.
void insertOrdered(LibnetPool* p, uint32_t& head, uint32_t& tail, uint32_t off) {
  // Walks to the first block above off; reaching kNone means off goes at the tail.
  uint32_t after = head;
  while (after != kNone && after < off) after = hdr(p, after)->next;
  BlockHeader* b = hdr(p, off);
  b->next = after;
  if (after == kNone) {
    b->prev = tail;
    if (tail == kNone) head = off; else hdr(p, tail)->next = off;
    tail = off;
  } else {
    b->prev = hdr(p, after)->prev;
    if (b->prev == kNone) head = off; else hdr(p, b->prev)->next = off;
    hdr(p, after)->prev = off;
  }
}

// Merges the free block `second` into `first` when they touch.
bool mergeIfAdjacent(LibnetPool* p, uint32_t first, uint32_t second) {
  if (first == kNone || second == kNone || endOf(p, first) != second) return false;
  // The second block's header joins the first block's payload: payloads 24 and 40 merge into one
  // of 24 + 16 + 40 = 80.
  uint32_t absorbed = hdr(p, second)->payload + kBlockHeaderSize;
  unlink(p, p->freeHead, p->freeTail, second);
  hdr(p, first)->payload += absorbed;
  return true;
}

// The sync object is created with value 1, so take and give bracket every list walk and change as
// the pool lock.
void take(LibnetPool* p) { vykNetSyncWait(&p->sync, nullptr); }
void give(LibnetPool* p) { libnet_sync_signal(&p->sync, 1); }

}  // namespace

int32_t libnet_mem_initialize(LibnetPool* pool, void* area, int32_t size, int32_t reserve) {
  std::memset(pool, 0, sizeof(*pool));
  pool->base = area;
  uintptr_t a = reinterpret_cast<uintptr_t>(area);
  // Start rounded up to 8 and size cut to a multiple of 8: an area at address 4099 with size 100
  // loses 5 bytes, 95 is cut to 88, and one free block of payload 72 results.
  uintptr_t aligned = (a + 7) & ~uintptr_t{7};
  int64_t usable = (static_cast<int64_t>(size) - static_cast<int64_t>(aligned - a)) & ~int64_t{7};
  // Needs room for one header and 8 payload bytes.
  if (usable < kBlockHeaderSize + 8) return kNetErrInvalid;
  pool->start = reinterpret_cast<uint8_t*>(aligned);
  pool->end = pool->start + usable;
  BlockHeader* b = hdr(pool, 0);
  b->next = b->prev = kNone;
  b->payload = static_cast<uint32_t>(usable - kBlockHeaderSize);
  b->unused = 0;
  pool->freeHead = pool->freeTail = 0;
  pool->usedHead = pool->usedTail = kNone;
  // freeBytes counts headers too, so it starts at the whole usable size; lowestFreeBytes keeps its
  // low-water mark.
  pool->freeBytes = pool->lowestFreeBytes = static_cast<int32_t>(usable);
  pool->reserve = reserve;
  pool->blocksInUse = 0;
  return libnet_sync_create(&pool->sync, 1, "VykNetMemSync");
}

// Only the lock is released; the area stays the caller's.
void libnet_mem_finalize(LibnetPool* pool) { libnet_sync_destroy(&pool->sync); }

void* libnet_malloc(LibnetPool* pool, int32_t length, int32_t flags) {
  if (pool == nullptr || length < 1) return nullptr;
  // Rounded in 64 bits: a length near the type's maximum must not wrap to
  // a tiny block that the zero fill would then overrun.
  int64_t need = (static_cast<int64_t>(length) + 7) & ~int64_t{7};
  if (need > static_cast<int64_t>(areaSize(pool))) return nullptr;
  take(pool);
  // Without the reserve flag a call fails once free bytes have dropped below the reserve, keeping
  // that part for reserve allocations.
  if ((flags & VYK_NET_MEM_RESERVE) == 0 && pool->freeBytes < pool->reserve) {
    give(pool);
    return nullptr;
  }
  uint32_t off = pool->freeHead;
  while (off != kNone && hdr(pool, off)->payload < need) off = hdr(pool, off)->next;
  if (off == kNone) {
    give(pool);
    return nullptr;
  }
  BlockHeader* b = hdr(pool, off);
  // Splits when the rest can hold a header and at least one byte: payload 72 with need 16 leaves
  // 40 in a new free block at off + 32; payload 32 with need 16 leaves 0, and the whole block of
  // 32 is given out.
  int64_t remainder = static_cast<int64_t>(b->payload) - need - kBlockHeaderSize;
  if (remainder >= 1) {
    uint32_t restOff = off + kBlockHeaderSize + static_cast<uint32_t>(need);
    BlockHeader* rest = hdr(pool, restOff);
    rest->payload = static_cast<uint32_t>(remainder);
    rest->unused = 0;
    // The rest takes the block's place in the free list, so address order holds without a walk.
    rest->prev = b->prev;
    rest->next = b->next;
    if (b->prev == kNone) pool->freeHead = restOff; else hdr(pool, b->prev)->next = restOff;
    if (b->next == kNone) pool->freeTail = restOff; else hdr(pool, b->next)->prev = restOff;
    b->payload = static_cast<uint32_t>(need);
  } else {
    unlink(pool, pool->freeHead, pool->freeTail, off);
  }
  insertOrdered(pool, pool->usedHead, pool->usedTail, off);
  // The header counts as used.
  pool->freeBytes -= static_cast<int32_t>(b->payload) + kBlockHeaderSize;
  if (pool->freeBytes < pool->lowestFreeBytes) pool->lowestFreeBytes = pool->freeBytes;
  pool->blocksInUse += 1;
  give(pool);
  uint8_t* payload = pool->start + off + kBlockHeaderSize;
  // Only the asked length is zeroed, not the rounding.
  if (flags & VYK_NET_MEM_ZERO) std::memset(payload, 0, static_cast<size_t>(length));
  return payload;
}

void libnet_free(LibnetPool* pool, void* ptr) {
  if (pool == nullptr || ptr == nullptr) return;
  uint8_t* p = static_cast<uint8_t*>(ptr);
  // Pointers outside the area are ignored.
  if (p < pool->start + kBlockHeaderSize || p >= pool->end) return;
  uint32_t off = static_cast<uint32_t>(p - pool->start) - kBlockHeaderSize;
  take(pool);
  // Only blocks of the used list are released: a stray or repeated free
  // must not corrupt the lists.
  uint32_t u = pool->usedHead;
  while (u != kNone && u != off) u = hdr(pool, u)->next;
  if (u == kNone) {
    give(pool);
    return;
  }
  BlockHeader* b = hdr(pool, off);
  // Overwrites the freed payload with 0xDD bytes before the block rejoins the free list.
  std::memset(p, 0xDD, b->payload);
  unlink(pool, pool->usedHead, pool->usedTail, off);
  pool->freeBytes += static_cast<int32_t>(b->payload) + kBlockHeaderSize;
  insertOrdered(pool, pool->freeHead, pool->freeTail, off);
  uint32_t cur = off;
  // After the ordered insert b->prev is the free block just below, merged first; then the block,
  // perhaps grown, absorbs the next one when it touches.
  uint32_t prev = b->prev;
  if (mergeIfAdjacent(pool, prev, off)) cur = prev;
  mergeIfAdjacent(pool, cur, hdr(pool, cur)->next);
  pool->blocksInUse -= 1;
  give(pool);
}

int32_t libnet_mem_free_blocks(LibnetPool* pool) {
  take(pool);
  int32_t n = 0;
  for (uint32_t f = pool->freeHead; f != kNone; f = hdr(pool, f)->next) ++n;
  give(pool);
  return n;
}

}  // namespace vyk::net
