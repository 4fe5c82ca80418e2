// The implementation objects of the vyk::Xml front end take their memory
// from the allocator of the initializer they were made with.
#pragma once

#include <cstdint>
#include <new>

#include "xml/doc_store.h"
#include "xml/initializer.h"
#include "xml/mem_manager.h"

namespace vyk::Xml {

class Object {
 public:
  explicit Object(const Initializer* initializer) : initializer_(initializer) {}
  virtual ~Object() = default;
  // The initializer's parameter copy; null when it is missing or inactive.
  const InitParameter* getInitializerImpl() const {
    return initializer_ != nullptr ? initializer_->getParameter() : nullptr;
  }
  const Initializer* getInitializer() const { return initializer_; }

 private:
  const Initializer* initializer_;
};

void* allocateFrom(const Initializer* initializer, uint32_t size);
void deallocateTo(const InitParameter* parameter, void* block);

// Makes an implementation object through the initializer's allocator.
template <typename T, typename... Args>
T* makeObject(const Initializer* initializer, Args&&... args) {
  void* block = allocateFrom(initializer, sizeof(T));
  return block != nullptr ? ::new (block) T(initializer, static_cast<Args&&>(args)...) : nullptr;
}

template <typename T>
void freeObject(T* object) {
  if (object == nullptr) return;
  const InitParameter* parameter = object->getInitializerImpl();
  object->~T();
  deallocateTo(parameter, object);
}

// Owns (or borrows) one engine object of type E, made from the engine's
// memory manager.
template <typename E>
class ImplBase : public Object {
 public:
  explicit ImplBase(const Initializer* initializer) : Object(initializer) {}
  ~ImplBase() override { release(); }
  ImplBase(const ImplBase&) = delete;
  ImplBase& operator=(const ImplBase&) = delete;

  ResultType initializeCore() {
    if (engine_ != nullptr) return Code::kAlreadyInitialized;
    engine_ = kQVeNew<E>();
    borrowed_ = false;
    return engine_ != nullptr ? Code::kOk : Code::kNoMemory;
  }
  ResultType terminate() {
    if (engine_ == nullptr) return Code::kNotInitialized;
    release();
    return Code::kOk;
  }
  void setReference(E* other) {
    release();
    engine_ = other;
    borrowed_ = true;
  }
  void set(E* other) {
    release();
    engine_ = other;
    borrowed_ = false;
  }
  void release() {
    if (engine_ != nullptr && !borrowed_) {
      engine_->Destroy();
      kQVeDelete(engine_);
    }
    engine_ = nullptr;
    borrowed_ = false;
  }
  int32_t getLastError() const { return lastError_; }
  void setLastError(int32_t e) { lastError_ = e; }
  E* getImpl() const { return engine_; }
  bool isBorrowed() const { return borrowed_; }
  bool isAvailable() const { return engine_ != nullptr; }

 private:
  E* engine_ = nullptr;
  int32_t lastError_ = 0;
  bool borrowed_ = false;
};

// A byte buffer from the initializer's allocator.
class VarAllocBuffer : public Object {
 public:
  explicit VarAllocBuffer(const Initializer* initializer) : Object(initializer) {}
  ~VarAllocBuffer() override { clear(); }
  VarAllocBuffer(const VarAllocBuffer&) = delete;
  VarAllocBuffer& operator=(const VarAllocBuffer&) = delete;

  ResultType reserve(uint32_t size);
  ResultType copy(const char* bytes, uint32_t count, bool terminate);
  ResultType copyStr(const char* text, uint32_t count) { return copy(text, count, true); }
  ResultType copyStr(const String& text) { return copy(text.getText(), text.getLength(), true); }
  ResultType clear();
  ResultType terminate() { return clear(); }
  // Takes over a block of the engine allocator (the writer's output).
  void adoptEngineBlock(char* block, uint32_t length, uint32_t capacity);

  char* data = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;

 private:
  bool engineBlock_ = false;
};

}  // namespace vyk::Xml
