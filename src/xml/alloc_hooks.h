// The engine's allocator hooks: every engine allocation in the process goes
// through the one installed vyk::kQVe::MemAllocator (a vyk::Xml initializer's
// adapter while one is active, else the default malloc/free allocator), and
// the count of engine users creates and destroys the engine's memory manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "xml/result_codes.h"

namespace vyk::kQVe {

class MemAllocator {
 public:
  virtual ~MemAllocator() = default;
  virtual void* Malloc(uint32_t size, void* userData) = 0;
  virtual void Free(void* block, void* userData) = 0;
};

class DefaultAllocator : public MemAllocator {
 public:
  void* Malloc(uint32_t size, void* userData) override;
  void Free(void* block, void* userData) override;

 private:
  uint32_t reserved_[2] = {0, 0};
};

void* Malloc(uint32_t size);
void Free(void* block);
void* Realloc(void* block, uint32_t size);
void* MemAlign(uint32_t alignment, uint32_t size);

Result_t SetAllocator(MemAllocator* allocator, void* userData);
Result_t SetAllocatorInternal(MemAllocator* allocator, void* userData);
void SetDefaultAllocator();
MemAllocator* GetDefaultAllocator();
void DestroyDefaultAllocator();

Result_t IncrementInstanceCount();
void DecrementInstanceCount();
int32_t GetInstanceCount();
bool IsAllocatorReplaced();
Result_t GetMemInitializeResult();

Result_t SetMemManagerDebugLevel(int32_t level);
int32_t GetMemManagerDebugLevel();
Result_t SetupMspace(uint32_t size);
void TearDownMspace();

// Base of the front end's implementation objects: their memory comes from
// the hooks.  Only the non-throwing form exists, so every creation checks.
class Object {
 public:
  virtual ~Object() = default;
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;
};

}  // namespace vyk::kQVe
