/*
 * Copies C strings into blocks from a caller's allocator table, and turns an extended allocator
 * into its plain part. Each extended variant forwards to the plain one with the embedded table, so
 * a null extended allocator ends in a null result.
 */
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"

namespace {

// A null allocator or null text gives null without allocating. The block holds length bytes plus a
// NUL, so strndup of "abcdef" with max 3 gives "abc" in 4 bytes.
char* copyThrough(const VykOzmAllocator* allocator, const char* text, size_t length) {
  if (allocator == nullptr || text == nullptr) return nullptr;
  auto* copy = static_cast<char*>(allocator->malloc(length + 1, allocator->arg));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

VykOzmAllocator* _vykOzmAllocatorExConvertAllocator(VykOzmAllocatorEx* allocatorEx) {
  return allocatorEx == nullptr ? nullptr : &allocatorEx->allocator;
}

char* _vykOzmAllocatorStrdupImpl(const VykOzmAllocator* allocator, const char* text) {
  return copyThrough(allocator, text, text == nullptr ? 0 : std::strlen(text));
}

char* _vykOzmAllocatorExStrdupImpl(const VykOzmAllocatorEx* allocatorEx, const char* text) {
  return _vykOzmAllocatorStrdupImpl(allocatorEx == nullptr ? nullptr : &allocatorEx->allocator,
                                    text);
}

char* _vykOzmAllocatorStrndupImpl(const VykOzmAllocator* allocator, const char* text, size_t max) {
  return copyThrough(allocator, text, text == nullptr ? 0 : strnlen(text, max));
}

char* _vykOzmAllocatorExStrndupImpl(const VykOzmAllocatorEx* allocatorEx, const char* text,
                                    size_t max) {
  return _vykOzmAllocatorStrndupImpl(allocatorEx == nullptr ? nullptr : &allocatorEx->allocator,
                                     text, max);
}
