// Memory of the online-service libraries: allocator records handed down by
// each owner, heaps over platform memory spaces, the process-wide global
// heap, objects that remember the record they came from, reference counts,
// 32-bit atomics and the assertion that stops the process on a broken
// invariant.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/memory_space.h"

// ---------------------------------------------------------------------------
// Allocator records.

struct VykOzmAllocator {
  void* (*malloc)(size_t size, void* arg);
  void* (*realloc)(void* block, size_t size, void* arg);
  void (*free)(void* block, void* arg);
  void* arg;
};

// An allocator and the code its owner reports when an allocation fails.
struct VykOzmAllocatorEx {
  VykOzmAllocator allocator;
  int32_t errorCode;
};

// The allocator part of an extended record (the same memory).
VykOzmAllocator* _vykOzmAllocatorExConvertAllocator(VykOzmAllocatorEx* allocatorEx);

// Copies of a text (at most `max` characters for the n-forms), terminated;
// null when the text is null or the allocation is refused.
char* _vykOzmAllocatorStrdupImpl(const VykOzmAllocator* allocator, const char* text);
char* _vykOzmAllocatorExStrdupImpl(const VykOzmAllocatorEx* allocatorEx, const char* text);
char* _vykOzmAllocatorStrndupImpl(const VykOzmAllocator* allocator, const char* text, size_t max);
char* _vykOzmAllocatorExStrndupImpl(const VykOzmAllocatorEx* allocatorEx, const char* text,
                                    size_t max);

// ---------------------------------------------------------------------------
// Heaps.  A heap is a platform memory space over a block its owner supplies;
// every space here has its own lock, so an allocator over it may be called
// from any thread.

struct VykOzmHeap {
  VykLibcMspace space;  // null when there is none
};

// A heap that owns its block (taken from the system allocator).
struct VykOzmMemoryHeap {
  uint32_t size;
  uint32_t reserved0;
  uint32_t cleared[2];
  void* block;
  uint32_t reserved1;
  VykOzmHeap heap;
};

// A block taken from the system allocator, without a heap.
struct VykOzmKernelMemory {
  uint32_t size;
  uint32_t reserved0;
  uint32_t cleared[2];
  void* block;
};

struct VykOzmHeapStat {
  uint32_t maxSystemBytes;  // peak taken from the block
  uint32_t maxInuseBytes;   // the platform reports 0
  uint32_t inuseBytes;
};

int32_t vykOzmHeapInit(VykOzmHeap* heap, void* block, size_t size, const char* name);
int32_t vykOzmHeapDestroy(VykOzmHeap* heap);
int32_t vykOzmHeapGetAllocator(VykOzmHeap* heap, VykOzmAllocator* out);
int32_t vykOzmHeapGetStat(VykOzmHeap* heap, VykOzmHeapStat* out);

void* _vykOzmHeapMallocImpl(VykOzmHeap* heap, size_t size);
void* _vykOzmHeapReallocImpl(VykOzmHeap* heap, void* block, size_t size);
void _vykOzmHeapFreeImpl(VykOzmHeap* heap, void* block);
char* _vykOzmHeapStrdupImpl(VykOzmHeap* heap, const char* text);
char* _vykOzmHeapStrndupImpl(VykOzmHeap* heap, const char* text, size_t max);

int32_t vykOzmMemoryHeapInit(VykOzmMemoryHeap* record, uint32_t size, const char* name);
int32_t vykOzmMemoryHeapDestroy(VykOzmMemoryHeap* record);
int32_t vykOzmMemoryHeapGetAllocator(VykOzmMemoryHeap* record, VykOzmAllocator* out);
int32_t vykOzmMemoryHeapGetAllocatorEx(VykOzmMemoryHeap* record, int32_t errorCode,
                                       VykOzmAllocatorEx* out);

// The alignment is not used: blocks come with the system allocator's.
int32_t vykOzmAllocateKernelMemoryWithAlignment(uint32_t size, uint32_t alignment,
                                                void** outAddress, VykOzmKernelMemory* record);
int32_t vykOzmAllocateKernelMemoryNoAlignment(uint32_t size, uint32_t ignored, void** outAddress,
                                              VykOzmKernelMemory* record);
int32_t vykOzmFreeKernelMemory(VykOzmKernelMemory* record);

// The system allocator under the heaps' blocks.
void* vykOzmSystemMalloc(size_t size);
void vykOzmSystemFree(void* block);

// ---------------------------------------------------------------------------
// Global heap and library start.

constexpr uint32_t kVykOzmGlobalHeapSize = 0x80000;

int32_t vykOzmGlobalHeapInit(uint32_t size);
int32_t vykOzmGlobalHeapTerm();
VykOzmAllocator* vykOzmGlobalHeapGetAllocator();
VykOzmAllocatorEx* vykOzmGlobalHeapGetAllocatorEx();
// The global heap's own record (its heap is null while there is none).
VykOzmMemoryHeap* vykOzmGlobalHeapGetRecord();
void* _vykOzmMallocImpl(size_t size);
void* _vykOzmReallocImpl(void* block, size_t size);
void _vykOzmFreeImpl(void* block);
char* _vykOzmStrdupImpl(const char* text);
char* _vykOzmStrndupImpl(const char* text, size_t max);

// Nested: the first call creates the global heap, the last matching
// vykOzmArchTerm destroys it.
int32_t vykOzmArchInit();
int32_t vykOzmArchTerm();

// ---------------------------------------------------------------------------
// Atomics: full barriers; Inc and Dec answer the previous value, Cas the
// value found.
int32_t vykOzmAtomicInc32(int32_t* counter);
int32_t vykOzmAtomicDec32(int32_t* counter);
int32_t vykOzmAtomicCas32(int32_t* counter, int32_t expected, int32_t desired);

// ---------------------------------------------------------------------------
// Assertions guard programming errors only; input is answered with codes.

[[noreturn]] void vykOzmPanic();
[[noreturn]] void vykOzmAssertFailed(const char* function, const char* file, int line,
                                     const char* condition);

#define VYK_OZM_ASSERT(cond)                                                  \
  do {                                                                        \
    if (!(cond)) vykOzmAssertFailed(__func__, __FILE__, __LINE__, #cond);     \
  } while (0)

// ---------------------------------------------------------------------------
// Objects.

namespace vyk::ozm {

// Root of the library's classes.  An object made by the allocating new
// lives 16 bytes into its block, after the address of the record that
// supplied it, so delete frees it without knowing its class or heap.
class Object {
 public:
  Object() = default;
  virtual ~Object() = default;

  static constexpr size_t kHeaderSize = 16;

  static void* operator new(size_t size, const VykOzmAllocator& allocator) noexcept;
  static void* operator new[](size_t size, const VykOzmAllocator& allocator) noexcept;
  static void* operator new(size_t size, const VykOzmAllocatorEx& allocator) noexcept;
  static void* operator new[](size_t size, const VykOzmAllocatorEx& allocator) noexcept;
  static void operator delete(void* object) noexcept;
  static void operator delete[](void* object) noexcept;
  // Called only when a constructor fails; the record is read from the header.
  static void operator delete(void* object, const VykOzmAllocator&) noexcept;
  static void operator delete[](void* object, const VykOzmAllocator&) noexcept;
  static void operator delete(void* object, const VykOzmAllocatorEx&) noexcept;
  static void operator delete[](void* object, const VykOzmAllocatorEx&) noexcept;
};

class RefObject : public Object {
 public:
  RefObject() = default;
  ~RefObject() override = default;
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;

  // Both answer the new count; the Release that reaches 0 deletes the object.
  int32_t AddRef();
  int32_t Release();
  int32_t RefCount() const { return m_refCount.load(); }

 private:
  std::atomic<int32_t> m_refCount{0};
};

// Holds one reference to a RefObject.
template <class T>
class IntrusivePtr {
 public:
  IntrusivePtr() = default;
  explicit IntrusivePtr(T* object) : m_object(object) {
    if (m_object != nullptr) m_object->AddRef();
  }
  IntrusivePtr(const IntrusivePtr& other) : IntrusivePtr(other.m_object) {}
  IntrusivePtr(IntrusivePtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
  ~IntrusivePtr() { Reset(); }
  IntrusivePtr& operator=(IntrusivePtr other) noexcept {
    T* old = m_object;
    m_object = other.m_object;
    other.m_object = old;
    return *this;
  }

  void Reset() {
    T* object = m_object;
    m_object = nullptr;
    if (object != nullptr) object->Release();
  }
  T* Get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

}  // namespace vyk::ozm
