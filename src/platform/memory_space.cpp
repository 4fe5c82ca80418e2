#include "platform/memory_space.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "platform/vyk_kernel.h"

#if defined(__SANITIZE_ADDRESS__)
#define VYK_MSPACE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYK_MSPACE_ASAN 1
#endif
#endif

#if defined(VYK_MSPACE_ASAN)
#include <sanitizer/asan_interface.h>
#define VYK_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VYK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VYK_POISON(p, n) ((void)(p), (void)(n))
#define VYK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr uint32_t kSpaceMagic = 0x4D535043u;  // "MSPC"
constexpr uint32_t kTagUsed = 0x55534544u;     // "USED"
constexpr uint32_t kTagFree = 0x46524545u;     // "FREE"
constexpr size_t kAlign = 16;
constexpr size_t kHeader = 16;
constexpr size_t kMinChunk = 32;  // header + the two free-list links
// Chunk sizes are 32-bit: a space spans less than 4 GiB.
constexpr size_t kMaxCapacity = 0xFFFFF000u;

// Free chunks sit in size classes so that finding one takes a bitmap scan,
// not a walk (the two-level scheme of TLSF): below 256 bytes one class per
// 16 bytes, above that each power of two split in four.
constexpr unsigned kSmallClasses = 16;
constexpr unsigned kSplitBits = 2;
constexpr unsigned kFirstLarge = 8;  // log2 of 256
constexpr unsigned kClasses = kSmallClasses + (32 - kFirstLarge) * (1u << kSplitBits);
constexpr unsigned kBitmapWords = (kClasses + 63) / 64;

// Boundary tag at the start of every chunk.  The previous chunk's size
// makes the tags a doubly linked chain through the block.
struct Header {
  uint32_t size;      // whole chunk, header included; multiple of 16
  uint32_t prevSize;  // 0 for the first chunk
  uint32_t tag;       // kTagUsed, kTagFree, or 0 for a tag merged away
  uint32_t request;   // bytes asked for (used chunks)
};
static_assert(sizeof(Header) == kHeader, "chunk header is 16 bytes");

// Free-list links, kept in the payload of a free chunk.
struct Links {
  uint8_t* next;
  uint8_t* prev;
};
static_assert(sizeof(Links) <= kMinChunk - kHeader, "links fit a minimal chunk");

}  // namespace

// Bookkeeping at the (aligned) start of the block.
struct VykLibcMspaceObject {
  uint32_t magic;
  char name[32];
  pthread_mutex_t lock;
  uint8_t* blockEnd;  // end of the caller's block (for lifting the poison)
  uint8_t* begin;     // first chunk
  uint8_t* end;       // end of the last chunk
  size_t inuse;       // bytes of used chunks
  uint64_t nonEmpty[kBitmapWords];  // bit per class with a free chunk
  uint8_t* heads[kClasses];         // free chunks per class, latest released first
};
static_assert(sizeof(VykLibcMspaceObject) <= VYK_LIBC_MSPACE_OVERHEAD,
              "bookkeeping fits its area");

namespace {

size_t roundUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

// Class of a chunk size (a multiple of 16, 32 at least).
unsigned classOf(uint32_t size) {
  if (size < (1u << kFirstLarge)) return size >> 4;
  unsigned top = 31u - static_cast<unsigned>(__builtin_clz(size));
  unsigned split = (size >> (top - kSplitBits)) & ((1u << kSplitBits) - 1);
  return kSmallClasses + ((top - kFirstLarge) << kSplitBits) + split;
}

// Lowest class whose every chunk holds `need` bytes.
unsigned classAtLeast(uint32_t need) {
  if (need < (1u << kFirstLarge)) return need >> 4;
  unsigned top = 31u - static_cast<unsigned>(__builtin_clz(need));
  uint64_t step = uint64_t{1} << (top - kSplitBits);
  uint64_t up = (need + step - 1) & ~(step - 1);
  if (up > 0xFFFFFFFFu) return kClasses;
  return classOf(static_cast<uint32_t>(up));
}

// All access to tags and links goes through these, which lift the poison
// only for the copy.
Header getHeader(const uint8_t* c) {
  Header h;
  VYK_UNPOISON(c, kHeader);
  std::memcpy(&h, c, kHeader);
  VYK_POISON(c, kHeader);
  return h;
}

void setHeader(uint8_t* c, const Header& h) {
  VYK_UNPOISON(c, kHeader);
  std::memcpy(c, &h, kHeader);
  VYK_POISON(c, kHeader);
}

Links getLinks(const uint8_t* c) {
  Links l;
  VYK_UNPOISON(c + kHeader, sizeof(Links));
  std::memcpy(&l, c + kHeader, sizeof(Links));
  VYK_POISON(c + kHeader, sizeof(Links));
  return l;
}

void setLinks(uint8_t* c, const Links& l) {
  VYK_UNPOISON(c + kHeader, sizeof(Links));
  std::memcpy(c + kHeader, &l, sizeof(Links));
  VYK_POISON(c + kHeader, sizeof(Links));
}

bool valid(const VykLibcMspaceObject* s) { return s != nullptr && s->magic == kSpaceMagic; }

void insertFree(VykLibcMspaceObject* s, uint8_t* c, uint32_t size) {
  unsigned k = classOf(size);
  uint8_t* head = s->heads[k];
  setLinks(c, Links{head, nullptr});
  if (head != nullptr) {
    Links h = getLinks(head);
    h.prev = c;
    setLinks(head, h);
  }
  s->heads[k] = c;
  s->nonEmpty[k / 64] |= uint64_t{1} << (k % 64);
}

void removeFree(VykLibcMspaceObject* s, uint8_t* c, uint32_t size) {
  Links l = getLinks(c);
  if (l.prev != nullptr) {
    Links p = getLinks(l.prev);
    p.next = l.next;
    setLinks(l.prev, p);
  } else {
    unsigned k = classOf(size);
    s->heads[k] = l.next;
    if (l.next == nullptr) s->nonEmpty[k / 64] &= ~(uint64_t{1} << (k % 64));
  }
  if (l.next != nullptr) {
    Links n = getLinks(l.next);
    n.prev = l.prev;
    setLinks(l.next, n);
  }
}

// First non-empty class at or above `k`; kClasses when there is none.
unsigned firstNonEmpty(const VykLibcMspaceObject* s, unsigned k) {
  for (unsigned w = k / 64; w < kBitmapWords; ++w) {
    uint64_t bits = s->nonEmpty[w];
    if (w == k / 64) bits &= ~uint64_t{0} << (k % 64);
    if (bits != 0) return w * 64 + static_cast<unsigned>(__builtin_ctzll(bits));
  }
  return kClasses;
}

// A free chunk of at least `need` bytes, or null.  Any chunk of a class
// above the request's own fits; its own class is walked only when nothing
// above it is free, so a nearly full space still hands out what fits.
uint8_t* findFree(const VykLibcMspaceObject* s, uint32_t need) {
  unsigned k = firstNonEmpty(s, classAtLeast(need));
  if (k < kClasses) return s->heads[k];
  for (uint8_t* c = s->heads[classOf(need)]; c != nullptr; c = getLinks(c).next)
    if (getHeader(c).size >= need) return c;
  return nullptr;
}

void setPrevSizeOfNext(VykLibcMspaceObject* s, uint8_t* c, uint32_t size) {
  uint8_t* next = c + size;
  if (next < s->end) {
    Header nh = getHeader(next);
    nh.prevSize = size;
    setHeader(next, nh);
  }
}

// Turns [c, c + size) into a free chunk, merged with free neighbours.
void releaseChunk(VykLibcMspaceObject* s, uint8_t* c, uint32_t size, uint32_t prevSize) {
  Header h{size, prevSize, kTagFree, 0};
  uint8_t* next = c + size;
  if (next < s->end) {
    Header nh = getHeader(next);
    if (nh.tag == kTagFree) {
      removeFree(s, next, nh.size);
      setHeader(next, Header{});
      h.size += nh.size;
    }
  }
  if (prevSize != 0) {
    uint8_t* prev = c - prevSize;
    Header ph = getHeader(prev);
    if (ph.tag == kTagFree) {
      removeFree(s, prev, ph.size);
      setHeader(c, Header{});
      ph.size += h.size;
      c = prev;
      h = ph;
    }
  }
  VYK_POISON(c, h.size);
  setHeader(c, h);
  setPrevSizeOfNext(s, c, h.size);
  insertFree(s, c, h.size);
}

// Gives the tail of a used chunk beyond `need` back to the space.
void trimChunk(VykLibcMspaceObject* s, uint8_t* c, Header& h, uint32_t need) {
  if (h.size - need < kMinChunk) return;
  uint32_t rest = h.size - need;
  h.size = need;
  setHeader(c, h);
  s->inuse -= rest;
  releaseChunk(s, c + need, rest, need);
}

// Splits a chunk just taken off the free lists and marks it used: its tail
// becomes a free chunk with nothing to merge, as free chunks never border
// each other.
void takeChunk(VykLibcMspaceObject* s, uint8_t* c, Header h, uint32_t need, size_t request) {
  uint32_t rest = h.size - need;
  if (rest >= kMinChunk) {
    uint8_t* tail = c + need;
    VYK_POISON(tail, rest);
    setHeader(tail, Header{rest, need, kTagFree, 0});
    setPrevSizeOfNext(s, tail, rest);
    insertFree(s, tail, rest);
    h.size = need;
  }
  h.tag = kTagUsed;
  h.request = static_cast<uint32_t>(request);
  setHeader(c, h);
  s->inuse += h.size;
}

// Chunk size for a request; 0 when it cannot fit any space.
uint32_t chunkSizeFor(size_t request) {
  if (request > kMaxCapacity) return 0;
  size_t need = roundUp(request, kAlign) + kHeader;
  if (need < kMinChunk) need = kMinChunk;
  return static_cast<uint32_t>(need);
}

// The chunk of a block handed out by this space, or null for anything else.
uint8_t* usedChunkOf(const VykLibcMspaceObject* s, const void* block, Header* h) {
  auto* p = static_cast<uint8_t*>(const_cast<void*>(block));
  if (p == nullptr || (reinterpret_cast<uintptr_t>(p) & (kAlign - 1)) != 0) return nullptr;
  if (p < s->begin + kHeader || p >= s->end) return nullptr;
  uint8_t* c = p - kHeader;
  *h = getHeader(c);
  if (h->tag != kTagUsed || h->size < kMinChunk || h->size > static_cast<size_t>(s->end - c))
    return nullptr;
  return c;
}

void reportForeign(const VykLibcMspaceObject* s, const char* what, const void* block) {
  std::printf("[VykLibc] %s of a block not in use in space %s (%p) ignored\n", what, s->name,
              block);
}

void* mallocLocked(VykLibcMspaceObject* s, size_t request) {
  uint32_t need = chunkSizeFor(request);
  if (need == 0) return nullptr;
  uint8_t* c = findFree(s, need);
  if (c == nullptr) return nullptr;
  Header h = getHeader(c);
  removeFree(s, c, h.size);
  takeChunk(s, c, h, need, request);
  VYK_UNPOISON(c + kHeader, request);
  return c + kHeader;
}

void freeLocked(VykLibcMspaceObject* s, uint8_t* c, const Header& h) {
  s->inuse -= h.size;
  releaseChunk(s, c, h.size, h.prevSize);
}

void* reallocLocked(VykLibcMspaceObject* s, void* block, size_t request) {
  Header h;
  uint8_t* c = usedChunkOf(s, block, &h);
  if (c == nullptr) {
    reportForeign(s, "realloc", block);
    return nullptr;
  }
  uint32_t need = chunkSizeFor(request);
  if (need == 0) return nullptr;
  if (need > h.size) {
    // Grow into a free neighbour when it is large enough.
    uint8_t* next = c + h.size;
    if (next < s->end) {
      Header nh = getHeader(next);
      if (nh.tag == kTagFree && static_cast<size_t>(h.size) + nh.size >= need) {
        removeFree(s, next, nh.size);
        setHeader(next, Header{});
        h.size += nh.size;
        s->inuse += nh.size;
        setHeader(c, h);
        setPrevSizeOfNext(s, c, h.size);
      }
    }
  }
  if (need <= h.size) {
    VYK_POISON(c + kHeader, h.size - kHeader);
    h.request = static_cast<uint32_t>(request);
    setHeader(c, h);
    trimChunk(s, c, h, need);
    VYK_UNPOISON(c + kHeader, request);
    return block;
  }
  void* moved = mallocLocked(s, request);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, h.request < request ? h.request : request);
  // The allocation may have split the free chunk before this one.
  freeLocked(s, c, getHeader(c));
  return moved;
}

void* memalignLocked(VykLibcMspaceObject* s, size_t alignment, size_t request) {
  if (request > kMaxCapacity || alignment > kMaxCapacity / 2) return nullptr;
  auto* p = static_cast<uint8_t*>(mallocLocked(s, request + alignment + kMinChunk));
  if (p == nullptr) return nullptr;
  uint8_t* c = p - kHeader;
  Header h = getHeader(c);
  VYK_POISON(p, h.size - kHeader);
  uintptr_t a = roundUp(reinterpret_cast<uintptr_t>(p), alignment);
  if (a != reinterpret_cast<uintptr_t>(p)) {
    if (a - reinterpret_cast<uintptr_t>(p) < kMinChunk) a += alignment;
    auto lead = static_cast<uint32_t>(a - reinterpret_cast<uintptr_t>(p));
    uint8_t* nc = c + lead;
    Header nh{h.size - lead, lead, kTagUsed, static_cast<uint32_t>(request)};
    setHeader(nc, nh);
    setPrevSizeOfNext(s, nc, nh.size);
    s->inuse -= lead;
    releaseChunk(s, c, lead, h.prevSize);
    c = nc;
    h = getHeader(nc);  // the release may have merged backwards and moved prevSize
  }
  h.request = static_cast<uint32_t>(request);
  setHeader(c, h);
  trimChunk(s, c, h, chunkSizeFor(request));
  VYK_UNPOISON(c + kHeader, request);
  return c + kHeader;
}

class Locked {
 public:
  explicit Locked(VykLibcMspaceObject* s) : s_(s) { pthread_mutex_lock(&s_->lock); }
  ~Locked() { pthread_mutex_unlock(&s_->lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  VykLibcMspaceObject* s_;
};

}  // namespace

VykLibcMspace vykLibcMspaceCreate(const char* name, void* base, size_t capacity, uint32_t) {
  if (base == nullptr) return nullptr;
  auto* raw = static_cast<uint8_t*>(base);
  uint8_t* blockEnd = raw + capacity;
  auto* start = reinterpret_cast<uint8_t*>(roundUp(reinterpret_cast<uintptr_t>(raw), kAlign));
  if (start >= blockEnd) return nullptr;
  size_t usable = static_cast<size_t>(blockEnd - start) & ~(kAlign - 1);
  if (usable > kMaxCapacity) usable = kMaxCapacity;
  if (usable < VYK_LIBC_MSPACE_OVERHEAD + kMinChunk) return nullptr;

  auto* s = reinterpret_cast<VykLibcMspaceObject*>(start);
  std::memset(s, 0, sizeof(*s));
  s->magic = kSpaceMagic;
  if (name != nullptr) std::snprintf(s->name, sizeof(s->name), "%s", name);
  pthread_mutex_init(&s->lock, nullptr);
  s->blockEnd = blockEnd;
  s->begin = start + VYK_LIBC_MSPACE_OVERHEAD;
  s->end = start + usable;
  s->inuse = 0;

  size_t bookkeeping = roundUp(sizeof(*s), kAlign);
  VYK_POISON(start + bookkeeping, VYK_LIBC_MSPACE_OVERHEAD - bookkeeping);
  auto whole = static_cast<uint32_t>(s->end - s->begin);
  VYK_POISON(s->begin, whole);
  setHeader(s->begin, Header{whole, 0, kTagFree, 0});
  insertFree(s, s->begin, whole);
  return s;
}

void vykLibcMspaceDestroy(VykLibcMspace s) {
  if (!valid(s)) return;
  pthread_mutex_destroy(&s->lock);
  s->magic = 0;
  auto* start = reinterpret_cast<uint8_t*>(s);
  VYK_UNPOISON(start, static_cast<size_t>(s->blockEnd - start));
}

// The unlocked entries do the work; the locked ones wrap them.

void* vykLibcMspaceMallocHeld(VykLibcMspace s, size_t size) {
  if (!valid(s)) return nullptr;
  return mallocLocked(s, size);
}

void* vykLibcMspaceReallocHeld(VykLibcMspace s, void* block, size_t size) {
  if (!valid(s)) return nullptr;
  if (block == nullptr) return mallocLocked(s, size);
  return reallocLocked(s, block, size);
}

void vykLibcMspaceFreeHeld(VykLibcMspace s, void* block) {
  if (!valid(s) || block == nullptr) return;
  Header h;
  uint8_t* c = usedChunkOf(s, block, &h);
  if (c == nullptr) {
    reportForeign(s, "free", block);
    return;
  }
  freeLocked(s, c, h);
}

void* vykLibcMspaceMemalignHeld(VykLibcMspace s, size_t alignment, size_t size) {
  if (!valid(s)) return nullptr;
  size_t a = kAlign;
  while (a < alignment && a <= kMaxCapacity / 2) a <<= 1;
  if (a < alignment) return nullptr;
  if (a == kAlign) return mallocLocked(s, size);
  return memalignLocked(s, a, size);
}

size_t vykLibcMspaceUsableSizeHeld(VykLibcMspace s, const void* block) {
  if (!valid(s) || block == nullptr) return 0;
  Header h;
  if (usedChunkOf(s, block, &h) == nullptr) return 0;
  return h.size - kHeader;
}

int32_t vykLibcMspaceMallocStatsHeld(VykLibcMspace s, VykLibcMallocStats* stats) {
  if (!valid(s) || stats == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  auto footprint = static_cast<uint32_t>(s->end - s->begin);
  stats->size = sizeof(VykLibcMallocStats);
  stats->version = 1;
  stats->reserved = 0;
  stats->maxSystemBytes = footprint;
  stats->systemBytes = footprint;
  stats->maxInuseBytes = 0;
  stats->inuseBytes = static_cast<uint32_t>(s->inuse);
  return 0;
}

void* vykLibcMspaceMalloc(VykLibcMspace s, size_t size) {
  if (!valid(s)) return nullptr;
  Locked lock(s);
  return vykLibcMspaceMallocHeld(s, size);
}

void* vykLibcMspaceRealloc(VykLibcMspace s, void* block, size_t size) {
  if (!valid(s)) return nullptr;
  Locked lock(s);
  return vykLibcMspaceReallocHeld(s, block, size);
}

void vykLibcMspaceFree(VykLibcMspace s, void* block) {
  if (!valid(s) || block == nullptr) return;
  Locked lock(s);
  vykLibcMspaceFreeHeld(s, block);
}

void* vykLibcMspaceCalloc(VykLibcMspace s, size_t count, size_t size) {
  if (!valid(s)) return nullptr;
  if (size != 0 && count > kMaxCapacity / size) return nullptr;
  void* p = vykLibcMspaceMalloc(s, count * size);
  if (p != nullptr) std::memset(p, 0, count * size);
  return p;
}

void* vykLibcMspaceMemalign(VykLibcMspace s, size_t alignment, size_t size) {
  if (!valid(s)) return nullptr;
  Locked lock(s);
  return vykLibcMspaceMemalignHeld(s, alignment, size);
}

size_t vykLibcMspaceUsableSize(VykLibcMspace s, const void* block) {
  if (!valid(s) || block == nullptr) return 0;
  Locked lock(s);
  return vykLibcMspaceUsableSizeHeld(s, block);
}

int32_t vykLibcMspaceMallocStats(VykLibcMspace s, VykLibcMallocStats* stats) {
  if (!valid(s)) return VYK_KERNEL_ERROR_EINVAL;
  Locked lock(s);
  return vykLibcMspaceMallocStatsHeld(s, stats);
}
