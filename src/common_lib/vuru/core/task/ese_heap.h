// The transfer engine's private heap and the allocator that puts the
// engine's texts and containers into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace ese {

// Size and name of the engine heap made by the engine's initialisation.
constexpr uint32_t kEseHeapSize = 0x400000;
constexpr const char* kEseHeapName = "VykVuruHeap";

class EseHeap {
 public:
  // Creates the heap; 0, or kEseErrNoMemory when the allocator object
  // cannot be had.  Called once, before any other engine part.
  static int32_t init(uint32_t size, const char* name);
  // Destroys the heap with everything still in it; 0.
  static int32_t term();

  // Null before init, after term and when the heap cannot serve the size;
  // there is no fall-back to the general heap.
  static void* malloc(size_t size);
  static void* memalign(size_t alignment, size_t size);
  static void* realloc(void* block, size_t size);
  static void* calloc(size_t count, size_t size);
  static void free(void* block);
  // Size of the heap's block; 0 without a heap.
  static uint32_t getSize();
  // Free bytes of the heap; 0 without a heap.
  static uint32_t getFreeSize();
};

// Base of engine objects that live in the engine heap.  `new` throws
// std::bad_alloc when the heap cannot serve the object (the nothrow form
// answers null); every engine entry catches it.
class EseHeapObj {
 public:
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;
};

// Stateless allocator over the engine heap.  A request the heap cannot
// serve throws std::bad_alloc, which every engine entry catches.
template <class T>
struct eseallocator {
  using value_type = T;

  eseallocator() noexcept = default;
  template <class U>
  eseallocator(const eseallocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > max_size()) throw std::bad_alloc();
    void* p = EseHeap::malloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { EseHeap::free(p); }
  size_t max_size() const noexcept { return EseHeap::getSize() / sizeof(T); }

  template <class U>
  bool operator==(const eseallocator<U>&) const noexcept {
    return true;
  }
};

using esestring = std::basic_string<char, std::char_traits<char>, eseallocator<char>>;
template <class T>
using eselist = std::list<T, eseallocator<T>>;
template <class T>
using esevector = std::vector<T, eseallocator<T>>;
template <class T, class Less = std::less<T>>
using eseset = std::set<T, Less, eseallocator<T>>;
template <class K, class V, class Less = std::less<K>>
using esemap = std::map<K, V, Less, eseallocator<std::pair<const K, V>>>;

}  // namespace ese
