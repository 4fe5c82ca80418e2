/*
 * Gives Object allocator-aware new and delete. Each block is kHeaderSize bytes larger, holds the
 * address of its allocator table at its start, and the object begins after that. Any delete can
 * then find the allocator again without being told, so the table passed to new must outlive the
 * object. RefObject counts references atomically and deletes itself on the last release.
 */
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"

namespace vyk::ozm {

namespace {

void* allocateWithHeader(size_t size, const VykOzmAllocator& allocator) {
  // A size whose header addition would overflow gives null, and since these news are noexcept, no
  // constructor runs on a null result.
  if (size > SIZE_MAX - Object::kHeaderSize) return nullptr;
  auto* block = static_cast<unsigned char*>(allocator.malloc(size + Object::kHeaderSize, allocator.arg));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<const VykOzmAllocator**>(block) = &allocator;
  return block + Object::kHeaderSize;
}

void freeThroughHeader(void* object) {
  if (object == nullptr) return;
  // Steps back over the header to the block that malloc returned, then frees it through the stored
  // table.
  auto* block = static_cast<unsigned char*>(object) - Object::kHeaderSize;
  const VykOzmAllocator* allocator = *reinterpret_cast<const VykOzmAllocator**>(block);
  allocator->free(block, allocator->arg);
}

}  // namespace

void* Object::operator new(size_t size, const VykOzmAllocator& allocator) noexcept {
  return allocateWithHeader(size, allocator);
}
void* Object::operator new[](size_t size, const VykOzmAllocator& allocator) noexcept {
  return allocateWithHeader(size, allocator);
}
void* Object::operator new(size_t size, const VykOzmAllocatorEx& allocator) noexcept {
  return allocateWithHeader(size, allocator.allocator);
}
void* Object::operator new[](size_t size, const VykOzmAllocatorEx& allocator) noexcept {
  return allocateWithHeader(size, allocator.allocator);
}
void Object::operator delete(void* object) noexcept { freeThroughHeader(object); }
void Object::operator delete[](void* object) noexcept { freeThroughHeader(object); }
void Object::operator delete(void* object, const VykOzmAllocator&) noexcept {
  freeThroughHeader(object);
}
void Object::operator delete[](void* object, const VykOzmAllocator&) noexcept {
  freeThroughHeader(object);
}
void Object::operator delete(void* object, const VykOzmAllocatorEx&) noexcept {
  freeThroughHeader(object);
}
void Object::operator delete[](void* object, const VykOzmAllocatorEx&) noexcept {
  freeThroughHeader(object);
}

// The result is the count after the increment.
int32_t RefObject::AddRef() { return m_refCount.fetch_add(1) + 1; }

int32_t RefObject::Release() {
  // Only the decrement that reached 0 deletes; no later read of the count.
  int32_t count = m_refCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  // The result is the count after the decrement, and 0 means the object is already deleted and
  // must not be touched.
  return count;
}

}  // namespace vyk::ozm
