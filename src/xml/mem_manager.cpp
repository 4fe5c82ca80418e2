/*
 * Serves engine memory either from caller-supplied pools or from the heap hooks. Both are tracked
 * by one global manager, which initializeManager creates and kQVeMemDestroyCore removes once no
 * engine user remains. Heap blocks carry a marker-and-total header just before the address handed
 * out, and MemFree, BlockTotal and MemRelocate use that header to recognise them. Pool blocks are
 * told apart by a negative size in the same header field. Free pool regions sit in a doubly linked
 * list; allocation is first fit, and freeing merges with free neighbours on both sides. The free
 * functions fall back to the plain heap path while no manager exists.
 */
#include "xml/mem_manager.h"

#include <cstring>

namespace {

kQVeMemMgr* MemMgr = nullptr;
bool iskQVeMemInitialized = false;
bool s_functionInterface = false;

struct BlockHeader {
  uint32_t marker;
  int32_t total;
  uint32_t reserved[2];
};
static_assert(sizeof(BlockHeader) == kQVeMemMgr::kHeaderSize);

BlockHeader* headerOf(const void* address) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(const_cast<void*>(address)) -
                                        kQVeMemMgr::kHeaderSize);
}

// Heap path shared by the manager and the plain entry points.
void* heapAlloc(uint32_t size) {
  // A zero request still gets a block of its own.
  if (size == 0) size = 1;
  // Adds room for two headers and rounds up to 4 bytes: a request of 10 gives (10 + 3 + 32) & ~3 =
  // 44.
  const int64_t total = (static_cast<int64_t>(size) + 3 + 2 * kQVeMemMgr::kHeaderSize) & ~int64_t{3};
  // Requests beyond the header's signed size would belong to a pool, which
  // this system never gives the manager.
  if (total > INT32_MAX) return nullptr;
  void* block = vyk::kQVe::Malloc(static_cast<uint32_t>(total));
  if (block == nullptr) return nullptr;
  auto* h = static_cast<BlockHeader*>(block);
  h->marker = kQVeMemMgr::kMarker;
  h->total = static_cast<int32_t>(total);
  h->reserved[0] = h->reserved[1] = 0;
  // Callers get the address just past the header; headerOf steps back over it.
  return static_cast<char*>(block) + kQVeMemMgr::kHeaderSize;
}

void heapFree(void* address) {
  if (address == nullptr) return;
  BlockHeader* h = headerOf(address);
  // Only blocks that carry our header go back; anything else is left alone.
  if (h->marker == kQVeMemMgr::kMarker && h->total > 0) vyk::kQVe::Free(h);
}

// A pool region: its header, then the block handed out.  The links of a
// free region lie where its block would be.  A region of a pool ends in a
// header whose own size is the marker, which never counts as free.
struct Region {
  int32_t previousSize;  // 0 for a pool's first region
  int32_t size;          // positive: free; negative: used
  uint32_t reserved[2];
};
static_assert(sizeof(Region) == kQVeMemMgr::kHeaderSize);

struct FreeLinks {
  Region* next;
  Region* previous;
};

// Smallest region worth keeping: a header plus room for the free-list links, which is 32 bytes
// with 8-byte pointers.
constexpr int32_t kMinRegion = static_cast<int32_t>(sizeof(Region) + sizeof(FreeLinks));
constexpr int32_t kEndSize = INT32_MIN;

FreeLinks* links(Region* r) { return reinterpret_cast<FreeLinks*>(r + 1); }
// Steps forward by r->size, so it is meaningful only while that size is positive. Callers set or
// flip the size before using it.
Region* after(Region* r) { return reinterpret_cast<Region*>(reinterpret_cast<char*>(r) + r->size); }

// Takes a region out of the free list, moving the head when the region was first.
void unlinkRegion(void** head, Region* r) {
  FreeLinks* l = links(r);
  if (l->previous != nullptr) links(l->previous)->next = l->next;
  else *head = l->next;
  if (l->next != nullptr) links(l->next)->previous = l->previous;
}

// Pushes a region onto the front of the free list.
void linkRegion(void** head, Region* r) {
  FreeLinks* l = links(r);
  l->previous = nullptr;
  l->next = static_cast<Region*>(*head);
  if (l->next != nullptr) links(l->next)->previous = r;
  *head = r;
}

// Heap headers hold a positive total and used pool regions a negative size in the same field.
// MemFree picks its path by that sign.
bool isPoolBlock(const void* address) { return headerOf(address)->total < 0; }

}  // namespace

kQVeMemMgr::kQVeMemMgr(vyk::kQVe::MemAllocator* allocator) : allocator_(allocator) {}

kQVeMemMgr::~kQVeMemMgr() { Destroy(); }

kQVeResult kQVeMemMgr::Initialize(void* block, uint32_t size, OutOfMemoryCallback callback) {
  constexpr uint32_t kHead = 44;
  // The first 44 bytes of the caller's block are skipped, and the pool gets size minus 44 bytes.
  if (block == nullptr || size < 60) return kQVeCode::kBadArgument;
  outOfMemory_ = callback;
  return MakePool(static_cast<char*>(block) + kHead, size - kHead);
}

kQVeResult kQVeMemMgr::MakePool(void* block, uint32_t size) {
  // Zero asks for the default size of 204800 bytes.
  if (size == 0) size = kDefaultPoolSize;
  if (block == nullptr || size < 32) return kQVeCode::kNoMemory;
  // Regions start on 8 bytes, so that the blocks can hold pointers; a block
  // too small for one region and the end header adds nothing.
  const auto start = reinterpret_cast<uintptr_t>(block);
  // Example: a 100-byte block at 0x1003 gives base 0x1008, and usable (0x1003 + 100 - 0x1008) & ~7
  // = 95 & ~7 = 88.
  const uintptr_t base = (start + 7) & ~uintptr_t{7};
  const uint64_t usable = (start + size - base) & ~uint64_t{7};
  // A region is built only when usable holds at least 8 + kMinRegion bytes. With usable 88, the
  // first region's size is 80 and the end header starts 80 bytes in.
  if (usable >= sizeof(Region) / 2 + kMinRegion && usable <= INT32_MAX) {
    auto* first = reinterpret_cast<Region*>(base);
    first->previousSize = 0;
    first->size = static_cast<int32_t>(usable - sizeof(Region) / 2);
    Region* end = after(first);
    end->previousSize = first->size;
    end->size = kEndSize;
    linkRegion(&freeList_, first);
  }
  // Only the first block becomes poolBase_, which MemAlloc and MemFree test to see whether pools
  // are in use. Even a block too small for a region sets it and adds to poolSize_.
  if (poolBase_ == nullptr) poolBase_ = block;
  poolSize_ += size;
  headerSize_ = kHeaderSize;
  tagSize_ = kHeaderSize;
  initialized_ = true;
  return kQVeCode::kOk;
}

void kQVeMemMgr::Destroy() {
  // Pool blocks belong to whoever handed them in; they are only forgotten.
  poolBase_ = nullptr;
  poolSize_ = 0;
  freeList_ = nullptr;
}

// First fit; a region with too little left over for another is taken
// whole, otherwise the block is carved from its end.
void* kQVeMemMgr::poolAlloc(uint32_t size) {
  // Oversized requests are refused before the rounding could overflow int32_t.
  if (size > INT32_MAX - 64) return nullptr;
  // The request is rounded up to 8 and one header is added: 20 bytes gives 24 + 16 = 40.
  int32_t need = static_cast<int32_t>((size + 7) & ~uint32_t{7}) + tagSize_;
  if (need < kMinRegion) need = kMinRegion;
  for (auto* r = static_cast<Region*>(freeList_); r != nullptr; r = links(r)->next) {
    if (r->size < need) continue;
    const int32_t rest = r->size - need;
    // When the leftover is too small for a region, the whole region is marked used by negating its
    // size, so the caller may get more than it asked for.
    if (rest < kMinRegion) {
      unlinkRegion(&freeList_, r);
      r->size = -r->size;
      return r + 1;
    }
    // Otherwise the free region shrinks to rest and keeps its place in the list, and the block is
    // carved from its end. For example, a 200-byte region and need 40 leave 160, and the block
    // starts 160 bytes in. The next region's previousSize is updated so later merges can find the
    // carved one.
    r->size = rest;
    Region* carved = after(r);
    carved->previousSize = rest;
    carved->size = need;
    after(carved)->previousSize = need;
    carved->size = -need;
    return carved + 1;
  }
  return nullptr;
}

void kQVeMemMgr::poolFree(void* address) {
  Region* r = static_cast<Region*>(address) - 1;
  // The size is made positive again so that after() and the merges can walk it.
  r->size = -r->size;
  // A pool's first region (previousSize 0) has nothing before it to merge with.
  if (r->previousSize != 0) {
    auto* before = reinterpret_cast<Region*>(reinterpret_cast<char*>(r) - r->previousSize);
    if (before->size > 0) {
      unlinkRegion(&freeList_, before);
      before->size += r->size;
      r = before;
    }
  }
  Region* next = after(r);
  if (next->size > 0) {
    unlinkRegion(&freeList_, next);
    r->size += next->size;
  }
  // The region after the merged one learns its new size, so a later free of that region can step
  // back to it.
  after(r)->previousSize = r->size;
  linkRegion(&freeList_, r);
}

void* kQVeMemMgr::MemAlloc(uint32_t size) {
  if (poolBase_ != nullptr) {
    void* p = poolAlloc(size);
    // The callback gets one chance to add pool memory, and only an answer of kPoolGrown leads to a
    // second try. If the pool still cannot serve, the heap does.
    if (p == nullptr && outOfMemory_ != nullptr && outOfMemory_(size) == kQVeCode::kPoolGrown) p = poolAlloc(size);
    if (p != nullptr) return p;
  }
  return heapAlloc(size);
}

void kQVeMemMgr::MemFree(void* address) {
  if (address == nullptr) return;
  // Pool blocks are recognised only while a pool exists; otherwise every address goes back through
  // the heap path.
  if (poolBase_ != nullptr && isPoolBlock(address)) {
    poolFree(address);
  } else {
    heapFree(address);
  }
}

int32_t kQVeMemMgr::BlockTotal(const void* address) {
  if (address == nullptr) return 0;
  const BlockHeader* h = headerOf(address);
  // Example: the block for a 10-byte heap request answers 44.
  return (h->marker == kMarker && h->total > 0) ? h->total : 0;
}

void* kQVeMemMgr::MemRelocate(void* address, uint32_t growth) {
  // Pool blocks move through the global manager. The kept bytes are the negated region size less
  // one header, and the new block may come from the pool or the heap.
  if (address != nullptr && MemMgr != nullptr && MemMgr->poolBase_ != nullptr && isPoolBlock(address)) {
    const int64_t kept = -static_cast<int64_t>(headerOf(address)->total) - kHeaderSize;
    if (kept + growth > INT32_MAX) return nullptr;
    void* fresh = MemMgr->MemAlloc(static_cast<uint32_t>(kept + growth));
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, address, static_cast<size_t>(kept));
    std::memset(static_cast<char*>(fresh) + kept, 0, growth);
    MemMgr->MemFree(address);
    return fresh;
  }
  // Heap path: the new total is the old total plus growth, and only a block with a valid header
  // can grow.
  const int32_t oldTotal = BlockTotal(address);
  if (oldTotal == 0) return nullptr;
  const int64_t total = static_cast<int64_t>(oldTotal) + growth;
  if (total > INT32_MAX) return nullptr;
  void* block = vyk::kQVe::Malloc(static_cast<uint32_t>(total));
  // Unlike a plain relocation, the old block survives a failure so that its
  // owner keeps its table.
  if (block == nullptr) return nullptr;
  auto* h = static_cast<BlockHeader*>(block);
  h->marker = kMarker;
  h->total = static_cast<int32_t>(total);
  h->reserved[0] = h->reserved[1] = 0;
  char* fresh = static_cast<char*>(block) + kHeaderSize;
  // Only the new part is zeroed: the old contents are copied over the rest.
  const auto kept = static_cast<size_t>(oldTotal - kHeaderSize);
  std::memcpy(fresh, address, kept);
  std::memset(fresh + kept, 0, growth);
  heapFree(address);
  return fresh;
}

void* kQVeMemMgr::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The manager object itself always comes from the heap path, never from a pool.
  return size > UINT32_MAX ? nullptr : heapAlloc(static_cast<uint32_t>(size));
}
void kQVeMemMgr::operator delete(void* block) noexcept { heapFree(block); }
void kQVeMemMgr::operator delete(void* block, const std::nothrow_t&) noexcept { heapFree(block); }

kQVeResult initializeManager(kQVeMemMgr::OutOfMemoryCallback callback, bool functionInterface) {
  // Only one manager may exist; a second initialisation answers kMemMgrExists.
  if (iskQVeMemInitialized) return kQVeCode::kMemMgrExists;
  void* block = vyk::kQVe::Malloc(sizeof(kQVeMemMgr));
  if (block == nullptr) return kQVeCode::kNoMemory;
  auto* mgr = ::new (block) kQVeMemMgr(nullptr);
  mgr->outOfMemory_ = callback;
  mgr->initialized_ = true;
  MemMgr = mgr;
  iskQVeMemInitialized = true;
  // Once set, this flag makes kQVeMemDestroyCore return at once until kQVeMemDestroy clears it.
  if (functionInterface) s_functionInterface = true;
  return kQVeCode::kOk;
}

kQVeResult kQVeMemInitializeCore(uint32_t, kQVeMemMgr::OutOfMemoryCallback callback) {
  return initializeManager(callback, false);
}

kQVeResult kQVeMemInitialize(uint32_t, kQVeMemMgr::OutOfMemoryCallback callback) {
  return initializeManager(callback, true);
}

void kQVeMemDestroyCore() {
  if (!iskQVeMemInitialized || s_functionInterface) return;
  // The manager is kept while any engine user is counted, so a destroy call with parsers alive
  // leaves it in place.
  if (vyk::kQVe::GetInstanceCount() > 0) return;
  // The manager was built with placement new over a hook block, so it is destroyed explicitly and
  // its memory is given back with Free.
  MemMgr->~kQVeMemMgr();
  vyk::kQVe::Free(MemMgr);
  MemMgr = nullptr;
  iskQVeMemInitialized = false;
}

void kQVeMemDestroy() {
  s_functionInterface = false;
  kQVeMemDestroyCore();
}

bool kQVeMemIsInitialized() { return iskQVeMemInitialized; }

// Without a manager, blocks come straight from the heap path.
void* kQVeMemAlloc(uint32_t size) { return MemMgr != nullptr ? MemMgr->MemAlloc(size) : heapAlloc(size); }

void kQVeMemFree(void* address) {
  if (MemMgr != nullptr) {
    MemMgr->MemFree(address);
  } else {
    heapFree(address);
  }
}

void* kQVeMemIncreaseBuf(void* buffer, int32_t needed, int32_t* capacity) {
  if (buffer == nullptr || capacity == nullptr) return nullptr;
  const int64_t old = *capacity;
  // Growth is the old capacity plus 5240, unless needed is at least that, in which case it is
  // twice needed. Capacity 1000 with needed 300 grows by 6240 to 7240; with needed 8000 it grows
  // by 16000 to 17000.
  const int64_t growth = (needed < old + 5240) ? old + 5240 : 2 * static_cast<int64_t>(needed);
  if (old + growth > INT32_MAX || growth > INT32_MAX) return nullptr;
  void* fresh = kQVeMemMgr::MemRelocate(buffer, static_cast<uint32_t>(growth));
  // Capacity changes only on success, so on failure it still matches the old block.
  if (fresh != nullptr) *capacity = static_cast<int32_t>(old + growth);
  return fresh;
}

kQVeResult kQVeMemExpand(void* block, uint32_t size) {
  if (size == 0) size = kQVeMemMgr::kDefaultPoolSize;
  if (block == nullptr || size < 32) return kQVeCode::kNoMemory;
  // Needs a manager, which then takes the block as more pool through MakePool.
  if (MemMgr == nullptr) return kQVeCode::kNoMemory;
  return MemMgr->MakePool(block, size);
}

// Usage figures are not tracked; each of these answers -1.
int32_t kQVeMemUsed() { return -1; }
int32_t kQVeMemPeak() { return -1; }
int32_t kQVeMemRemain() { return -1; }
