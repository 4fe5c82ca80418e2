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
  if (size == 0) size = 1;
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
  return static_cast<char*>(block) + kQVeMemMgr::kHeaderSize;
}

void heapFree(void* address) {
  if (address == nullptr) return;
  BlockHeader* h = headerOf(address);
  // Only blocks that carry our header go back; anything else is left alone.
  if (h->marker == kQVeMemMgr::kMarker && h->total > 0) vyk::kQVe::Free(h);
}

}  // namespace

kQVeMemMgr::kQVeMemMgr(vyk::kQVe::MemAllocator* allocator) : allocator_(allocator) {}

kQVeMemMgr::~kQVeMemMgr() { Destroy(); }

kQVeResult kQVeMemMgr::Initialize(void* block, uint32_t size, OutOfMemoryCallback callback) {
  constexpr uint32_t kHead = 44;
  if (block == nullptr || size < 60) return kQVeCode::kBadArgument;
  outOfMemory_ = callback;
  return MakePool(static_cast<char*>(block) + kHead, size - kHead);
}

kQVeResult kQVeMemMgr::MakePool(void* block, uint32_t size) {
  if (size == 0) size = kDefaultPoolSize;
  if (block == nullptr || size < 32) return kQVeCode::kNoMemory;
  poolBase_ = block;
  poolSize_ = size;
  headerSize_ = kHeaderSize;
  tagSize_ = kHeaderSize;
  initialized_ = true;
  return kQVeCode::kOk;
}

void kQVeMemMgr::Destroy() {
  // A pool block belongs to whoever handed it in; it is only forgotten here.
  poolBase_ = nullptr;
  poolSize_ = 0;
}

void* kQVeMemMgr::MemAlloc(uint32_t size) { return heapAlloc(size); }

void kQVeMemMgr::MemFree(void* address) { heapFree(address); }

int32_t kQVeMemMgr::BlockTotal(const void* address) {
  if (address == nullptr) return 0;
  const BlockHeader* h = headerOf(address);
  return (h->marker == kMarker && h->total > 0) ? h->total : 0;
}

void* kQVeMemMgr::MemRelocate(void* address, uint32_t growth) {
  const int32_t oldTotal = BlockTotal(address);
  if (oldTotal == 0) return nullptr;
  const int64_t total = static_cast<int64_t>(oldTotal) + growth;
  if (total > INT32_MAX) return nullptr;
  void* block = vyk::kQVe::Malloc(static_cast<uint32_t>(total));
  // Unlike a plain relocation, the old block survives a failure so that its
  // owner keeps its table.
  if (block == nullptr) return nullptr;
  std::memset(block, 0, static_cast<size_t>(total));
  auto* h = static_cast<BlockHeader*>(block);
  h->marker = kMarker;
  h->total = static_cast<int32_t>(total);
  char* fresh = static_cast<char*>(block) + kHeaderSize;
  std::memcpy(fresh, address, static_cast<size_t>(oldTotal - kHeaderSize));
  heapFree(address);
  return fresh;
}

void* kQVeMemMgr::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return size > UINT32_MAX ? nullptr : heapAlloc(static_cast<uint32_t>(size));
}
void kQVeMemMgr::operator delete(void* block) noexcept { heapFree(block); }
void kQVeMemMgr::operator delete(void* block, const std::nothrow_t&) noexcept { heapFree(block); }

kQVeResult initializeManager(kQVeMemMgr::OutOfMemoryCallback callback, bool functionInterface) {
  if (iskQVeMemInitialized) return kQVeCode::kMemMgrExists;
  void* block = vyk::kQVe::Malloc(sizeof(kQVeMemMgr));
  if (block == nullptr) return kQVeCode::kNoMemory;
  auto* mgr = ::new (block) kQVeMemMgr(nullptr);
  mgr->outOfMemory_ = callback;
  mgr->initialized_ = true;
  MemMgr = mgr;
  iskQVeMemInitialized = true;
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
  if (vyk::kQVe::GetInstanceCount() > 0) return;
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

void* kQVeMemAlloc(uint32_t size) { return heapAlloc(size); }

void kQVeMemFree(void* address) { heapFree(address); }

void* kQVeMemIncreaseBuf(void* buffer, int32_t needed, int32_t* capacity) {
  if (buffer == nullptr || capacity == nullptr) return nullptr;
  const int64_t old = *capacity;
  const int64_t growth = (needed < old + 5240) ? old + 5240 : 2 * static_cast<int64_t>(needed);
  if (old + growth > INT32_MAX || growth > INT32_MAX) return nullptr;
  void* fresh = kQVeMemMgr::MemRelocate(buffer, static_cast<uint32_t>(growth));
  if (fresh != nullptr) *capacity = static_cast<int32_t>(old + growth);
  return fresh;
}

kQVeResult kQVeMemExpand(void* block, uint32_t size) {
  if (size == 0) size = kQVeMemMgr::kDefaultPoolSize;
  if (block == nullptr || size < 32) return kQVeCode::kNoMemory;
  if (MemMgr == nullptr) return kQVeCode::kNoMemory;
  return MemMgr->MakePool(block, size);
}

int32_t kQVeMemUsed() { return -1; }
int32_t kQVeMemPeak() { return -1; }
int32_t kQVeMemRemain() { return -1; }
