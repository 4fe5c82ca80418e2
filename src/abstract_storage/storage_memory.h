// Memory of the storage layer: the allocator interface the manager is made
// with, the allocation entries every object of the layer goes through, and
// the string and list types whose storage comes from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "abstract_storage/storage_result.h"

namespace AbstractStorage {

// Memory for the storage layer; the context is the one given with it.
class MemAllocator {
 public:
  virtual ~MemAllocator() = default;
  virtual void* allocate(size_t size, void* context) = 0;
  virtual void deallocate(void* ptr, void* context) = 0;
};

// The general heap; the context is not used.
class DefultAllocator : public MemAllocator {
 public:
  void* allocate(size_t size, void* context) override;
  void deallocate(void* ptr, void* context) override;
};

// Through the manager's allocator (the manager is made over the general
// heap, with a warning, when none exists).  Null prints the NOMEM line.
void* AbsMalloc(size_t size);
void AbsFree(void* ptr);

// Standard-library allocator over AbsMalloc.  A refused allocation throws
// std::bad_alloc inside the layer; every public operation catches it and
// answers kErrorNoObject.
template <class T>
struct StlAlloc {
  using value_type = T;
  StlAlloc() noexcept = default;
  template <class U>
  StlAlloc(const StlAlloc<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = AbsMalloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { AbsFree(p); }
  template <class U>
  bool operator==(const StlAlloc<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const StlAlloc<U>&) const noexcept {
    return false;
  }
};

using String = std::basic_string<char, std::char_traits<char>, StlAlloc<char>>;
template <class T>
using List = std::vector<T, StlAlloc<T>>;
using StringList = List<String>;

// Runs an operation of the layer: a refused allocation (or any other
// exception) ends it with kErrorNoObject instead of leaving the layer.
template <class F>
int32_t absGuard(F&& operation) noexcept {
  try {
    return operation();
  } catch (...) {
    return kErrorNoObject;
  }
}

}  // namespace AbstractStorage
