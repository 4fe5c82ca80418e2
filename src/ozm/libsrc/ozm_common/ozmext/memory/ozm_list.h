// A doubly linked list whose nodes come from an owner's allocator record:
// circular through a sentinel taken at the first insertion.  An insertion
// that cannot get its node answers null and leaves the list as it was, so
// no exception ever leaves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"

namespace vyk::ozm {

template <class T>
class List {
  struct Link {
    Link* prev;
    Link* next;
  };
  struct Node : Link {
    T value;
  };

 public:
  class iterator {
   public:
    iterator() = default;
    T& operator*() const { return static_cast<Node*>(m_link)->value; }
    T* operator->() const { return &static_cast<Node*>(m_link)->value; }
    iterator& operator++() {
      m_link = m_link->next;
      return *this;
    }
    bool operator==(const iterator& other) const { return m_link == other.m_link; }
    bool operator!=(const iterator& other) const { return m_link != other.m_link; }

   private:
    friend class List;
    explicit iterator(Link* link) : m_link(link) {}
    Link* m_link = nullptr;
  };

  explicit List(const VykOzmAllocator* allocator) : m_allocator(allocator) {}
  ~List() {
    clear();
    if (m_sentinel != nullptr) m_allocator->free(m_sentinel, m_allocator->arg);
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // The stored element, or null when no node could be taken.
  T* push_back(const T& value) {
    if (m_sentinel == nullptr) {
      void* block = m_allocator->malloc(sizeof(Link), m_allocator->arg);
      if (block == nullptr) return nullptr;
      m_sentinel = new (block) Link{nullptr, nullptr};
      m_sentinel->prev = m_sentinel;
      m_sentinel->next = m_sentinel;
    }
    void* block = m_allocator->malloc(sizeof(Node), m_allocator->arg);
    if (block == nullptr) return nullptr;
    Node* node = new (block) Node{{m_sentinel->prev, m_sentinel}, value};
    m_sentinel->prev->next = node;
    m_sentinel->prev = node;
    ++m_count;
    return &node->value;
  }

  iterator begin() const { return iterator(m_sentinel == nullptr ? nullptr : m_sentinel->next); }
  iterator end() const { return iterator(m_sentinel); }
  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }

  // `pos` must not be end(); answers the element after it.
  iterator erase(iterator pos) {
    VYK_OZM_ASSERT(pos.m_link != m_sentinel && pos.m_link != nullptr);
    Link* link = pos.m_link;
    Link* next = link->next;
    link->prev->next = next;
    next->prev = link->prev;
    --m_count;
    Node* node = static_cast<Node*>(link);
    node->value.~T();
    m_allocator->free(node, m_allocator->arg);
    return iterator(next);
  }

  void clear() {
    while (m_count != 0) erase(begin());
  }

 private:
  const VykOzmAllocator* m_allocator;
  Link* m_sentinel = nullptr;
  size_t m_count = 0;
};

}  // namespace vyk::ozm
