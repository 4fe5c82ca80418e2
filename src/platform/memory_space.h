// Memory spaces: independent heaps managed in place over a caller-given
// block, each with its own lock.  The framework heap, the HTTP and TLS
// context heaps and the online-service heaps sit on these.
//
// The first VYK_LIBC_MSPACE_OVERHEAD bytes of the block hold the space's
// own bookkeeping; the rest is cut into chunks with boundary tags, free
// chunks kept in size classes found through a bitmap (allocation and release
// take constant time whatever the number of chunks), neighbours coalesced on
// release.  Nothing outside the block is ever
// read or written.  Under AddressSanitizer the headers, the free chunks and
// the slack behind each request are poisoned, so an overrun of a block
// handed out here is reported like one on the general heap.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct VykLibcMspaceObject* VykLibcMspace;

// Statistics record of vykLibcMspaceMallocStats (24 bytes).
struct VykLibcMallocStats {
  uint16_t size;              // filled with 24
  uint16_t version;           // filled with 1
  uint32_t reserved;          // 0
  uint32_t maxSystemBytes;    // peak footprint (a space never grows: the footprint)
  uint32_t systemBytes;       // footprint: bytes the space can hand out chunks from
  uint32_t maxInuseBytes;     // always 0
  uint32_t inuseBytes;        // bytes of the chunks handed out (headers included)
};
static_assert(sizeof(VykLibcMallocStats) == 24, "statistics record is 24 bytes");

// Bytes of bookkeeping at the start of every block.
constexpr size_t VYK_LIBC_MSPACE_OVERHEAD = 1120;

// Creates a space named `name` (at most 31 characters kept) over the block;
// null when the block is null or too small to hold one chunk after the
// bookkeeping.  Flags are accepted for the callers' sake; the space is
// always locked.
VykLibcMspace vykLibcMspaceCreate(const char* name, void* base, size_t capacity, uint32_t flags);
// Ends the space; the block belongs to its owner again (all poisoning lifted).
void vykLibcMspaceDestroy(VykLibcMspace space);

// Null when the space cannot satisfy the request.
void* vykLibcMspaceMalloc(VykLibcMspace space, size_t size);
// A null block allocates; on failure null and the old block stays as it was.
void* vykLibcMspaceRealloc(VykLibcMspace space, void* block, size_t size);
// Null is accepted; a pointer the space did not hand out is reported and ignored.
void vykLibcMspaceFree(VykLibcMspace space, void* block);
// Zero-filled; a product that overflows gives null.
void* vykLibcMspaceCalloc(VykLibcMspace space, size_t count, size_t size);
// Alignment is rounded up to a power of two (16 at least).
void* vykLibcMspaceMemalign(VykLibcMspace space, size_t alignment, size_t size);
// Bytes usable in a block handed out by the space; 0 for null or a foreign pointer.
size_t vykLibcMspaceUsableSize(VykLibcMspace space, const void* block);
// 0, or VYK_KERNEL_ERROR_EINVAL for a null space or record.
int32_t vykLibcMspaceMallocStats(VykLibcMspace space, VykLibcMallocStats* stats);

// The same operations for a caller that serialises every use of the space
// under a lock of its own (the framework heap): the space's lock is not
// taken, so such a space must be reached through these entries only.
void* vykLibcMspaceMallocHeld(VykLibcMspace space, size_t size);
void* vykLibcMspaceReallocHeld(VykLibcMspace space, void* block, size_t size);
void vykLibcMspaceFreeHeld(VykLibcMspace space, void* block);
void* vykLibcMspaceMemalignHeld(VykLibcMspace space, size_t alignment, size_t size);
size_t vykLibcMspaceUsableSizeHeld(VykLibcMspace space, const void* block);
int32_t vykLibcMspaceMallocStatsHeld(VykLibcMspace space, VykLibcMallocStats* stats);
