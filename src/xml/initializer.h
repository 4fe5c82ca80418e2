// vyk::Xml set-up: the initializer that activates the document front end
// with the user's allocator (and routes the engine's hooks through it), and
// the non-owning text reference every vyk::Xml interface takes.
#pragma once

#include <cstdint>

#include "xml/alloc_hooks.h"
#include "xml/result_codes.h"

namespace vyk::Xml {

class String {
 public:
  String() = default;
  String(const char* text, uint32_t length) : text_(text), length_(length) {}
  String(const char* text);  // NOLINT: zero-terminated text, length counted
  String(const String&) = default;
  String& operator=(const String&) = default;

  const char* getText() const { return text_; }
  uint32_t getLength() const { return length_; }

 private:
  const char* text_ = nullptr;
  uint32_t length_ = 0;
};

class SimpleData {
 public:
  SimpleData() = default;
  SimpleData(const char* text, uint32_t length) : text_(text), length_(length) {}
  const char* getText() const { return text_; }
  uint32_t getLength() const { return length_; }

 private:
  const char* text_ = nullptr;
  uint32_t length_ = 0;
};

class MemAllocator {
 public:
  virtual ~MemAllocator() = default;
  virtual void* allocate(uint32_t size, void* userData) = 0;
  virtual void deallocate(void* block, void* userData) = 0;
};

struct InitParameter {
  MemAllocator* allocator = nullptr;
  void* userData = nullptr;
  uint32_t reserved[4] = {0, 0, 0, 0};
};

class MemAllocatorAdapter : public vyk::kQVe::MemAllocator {
 public:
  explicit MemAllocatorAdapter(Xml::MemAllocator* user) : user_(user) {}
  void* Malloc(uint32_t size, void* userData) override { return user_->allocate(size, userData); }
  void Free(void* block, void* userData) override { user_->deallocate(block, userData); }

 private:
  Xml::MemAllocator* user_;
};

class Initializer {
 public:
  Initializer() = default;
  ~Initializer();
  Initializer(const Initializer&) = delete;
  Initializer& operator=(const Initializer&) = delete;

  ResultType initialize(const InitParameter* parameter);
  ResultType terminate();
  // The private copy of the parameter record; null while inactive.
  const InitParameter* getParameter() const { return copy_; }
  bool isActive() const { return copy_ != nullptr; }

 private:
  InitParameter* copy_ = nullptr;
};

// Count of active initializers (0 or 1).
int32_t getActiveInitializerCount();

}  // namespace vyk::Xml
