/*
 * Routes the layer's allocation entries to the singleton manager, which uses its user allocator or
 * the general heap. With no manager, AbsFree does nothing and AbsMalloc returns null and prints
 * the NOMEM line.
 */
#include "abstract_storage/storage_memory.h"

#include <cstdio>
#include <cstdlib>

#include "abstract_storage/storage_manager.h"

namespace AbstractStorage {

void* DefultAllocator::allocate(size_t size, void*) { return std::malloc(size); }

void DefultAllocator::deallocate(void* ptr, void*) { std::free(ptr); }

void* AbsMalloc(size_t size) {
  StorageManager* manager = StorageManager::GetInstance();
  void* ptr = manager != nullptr ? manager->Malloc(size) : nullptr;
  if (ptr == nullptr) std::printf("FATAL:NOMEM AbstractStorage Allocator\n");
  return ptr;
}

void AbsFree(void* ptr) {
  StorageManager* manager = StorageManager::GetInstance();
  if (manager != nullptr) manager->Free(ptr);
}

}  // namespace AbstractStorage
