#include "abstract_storage/storage_manager.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "abstract_storage/storage_result.h"

namespace AbstractStorage {

namespace {

class DefaultAllocator : public MemAllocator {
 public:
  void* allocate(size_t size, void*) override { return std::malloc(size); }
  void deallocate(void* ptr, void*) override { std::free(ptr); }
};

StorageManager* gInstance = nullptr;

}  // namespace

StorageManager* StorageManager::GetInstance(MemAllocator* allocator, void* userData) {
  if (gInstance == nullptr && allocator != nullptr) {
    void* memory = allocator->allocate(sizeof(StorageManager), userData);
    if (memory != nullptr) gInstance = new (memory) StorageManager(allocator, userData);
  }
  return gInstance;
}

StorageManager* StorageManager::GetInstance() {
  if (gInstance == nullptr) {
    static DefaultAllocator defaultAllocator;
    std::printf("[%s]WARNING:Undefined Memory Allocator\n", "GetInstance");
    return GetInstance(&defaultAllocator, nullptr);
  }
  return gInstance;
}

// The storages are not part of this build yet: the manager never comes up.
int32_t StorageManager::Initialize() { return kErrorInitState; }

int32_t StorageManager::Terminate() { return kErrorInitState; }

}  // namespace AbstractStorage
