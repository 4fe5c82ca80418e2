// The storage manager singleton and the allocator interface it takes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace AbstractStorage {

// Memory for the storage layer; the user data is the one given with it.
class MemAllocator {
 public:
  virtual ~MemAllocator() = default;
  virtual void* allocate(size_t size, void* userData) = 0;
  virtual void deallocate(void* ptr, void* userData) = 0;
};

class StorageManager {
 public:
  // The singleton; the first call creates it with memory from `allocator`.
  static StorageManager* GetInstance(MemAllocator* allocator, void* userData);
  // The singleton; created over a default allocator when none exists.
  static StorageManager* GetInstance();

  int32_t Initialize();
  int32_t Terminate();

  MemAllocator* allocator() const { return allocator_; }
  void* userData() const { return userData_; }

 private:
  StorageManager(MemAllocator* allocator, void* userData)
      : allocator_(allocator), userData_(userData) {}

  MemAllocator* allocator_;
  void* userData_;
};

}  // namespace AbstractStorage
