// The framework's shared pointer: a pointer to the object and to a control
// block {object, use count, weak count, deleter}.  The last use runs the
// deleter; the last weak reference frees the block.  A pointer may be held
// through a base class; the deleter always sees the object as created.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

namespace qib::common {

struct SharedControl {
  void* object;
  std::atomic<int32_t> use;
  std::atomic<int32_t> weak;
  void (*deleter)(void* object);
};

template <class T>
class SharedPtr {
 public:
  SharedPtr() = default;

  // Takes ownership; the object is destroyed through `delete` unless a
  // deleter is given.  When the control block cannot be allocated the
  // object is destroyed at once and the pointer stays empty.
  explicit SharedPtr(T* object, void (*deleter)(void*) = &DeleteAs<T>) {
    if (object == nullptr) return;
    auto* control = new (std::nothrow) SharedControl{object, {1}, {1}, deleter};
    if (control == nullptr) {
      deleter(object);
      return;
    }
    ptr_ = object;
    control_ = control;
  }

  SharedPtr(const SharedPtr& other) : ptr_(other.ptr_), control_(other.control_) { retain(); }
  SharedPtr(SharedPtr&& other) noexcept : ptr_(other.ptr_), control_(other.control_) {
    other.ptr_ = nullptr;
    other.control_ = nullptr;
  }
  template <class U>
  SharedPtr(const SharedPtr<U>& other) : ptr_(other.ptr_), control_(other.control_) {
    retain();
  }
  template <class U>
  SharedPtr(SharedPtr<U>&& other) noexcept : ptr_(other.ptr_), control_(other.control_) {
    other.ptr_ = nullptr;
    other.control_ = nullptr;
  }

  ~SharedPtr() { release(); }

  SharedPtr& operator=(const SharedPtr& other) {
    SharedPtr(other).swap(*this);
    return *this;
  }
  SharedPtr& operator=(SharedPtr&& other) noexcept {
    SharedPtr(std::move(other)).swap(*this);
    return *this;
  }

  void reset() { SharedPtr().swap(*this); }
  void swap(SharedPtr& other) noexcept {
    std::swap(ptr_, other.ptr_);
    std::swap(control_, other.control_);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  int32_t use_count() const { return control_ != nullptr ? control_->use.load() : 0; }

  template <class U>
  static void DeleteAs(void* object) {
    delete static_cast<U*>(object);
  }

 private:
  template <class U>
  friend class SharedPtr;

  void retain() {
    if (control_ != nullptr) control_->use.fetch_add(1);
  }
  void release() {
    SharedControl* control = control_;
    ptr_ = nullptr;
    control_ = nullptr;
    if (control == nullptr) return;
    if (control->use.fetch_sub(1) == 1) {
      control->deleter(control->object);
      if (control->weak.fetch_sub(1) == 1) delete control;
    }
  }

  T* ptr_ = nullptr;
  SharedControl* control_ = nullptr;
};

}  // namespace qib::common
