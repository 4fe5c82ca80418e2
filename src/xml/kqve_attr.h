// vyk::kQVe::Attr: an attribute of the compact SAX front end.  Either it
// owns an implementation with its own buffers, or it is the read-only view
// that every engine attribute record carries of itself.
#pragma once

#include <cstdint>

#include "xml/alloc_hooks.h"

struct kQVeAttr;

namespace vyk::kQVe {

class AttrImpl : public Object {
 public:
  ~AttrImpl() override;
  Result_t Initialize();
  void Terminate();
  Result_t setName(const char* bytes, uint32_t length);
  Result_t setValue(const char* bytes, uint32_t length);
  Result_t appendName(const char* bytes, uint32_t length);
  Result_t appendValue(const char* bytes, uint32_t length);
  void clear();

  int32_t nameCapacity = 0;
  int32_t valueCapacity = 0;
  uint32_t nameLength = 0;
  int32_t valueLength = 0;
  char* name = nullptr;
  char* value = nullptr;
};

class Attr {
 public:
  Attr();
  ~Attr();
  Attr(const Attr&) = delete;
  Attr& operator=(const Attr&) = delete;

  Result_t Initialize();
  Result_t Terminate();
  const char* GetName() const;
  uint32_t GetNameLength() const;
  const char* GetValue() const;
  int32_t GetValueLength() const;
  AttrImpl* GetImpl() { return impl_; }

 private:
  friend struct ::kQVeAttr;
  explicit Attr(const ::kQVeAttr* record) : record_(record) {}
  const ::kQVeAttr* record_ = nullptr;
  AttrImpl* impl_ = nullptr;
};

}  // namespace vyk::kQVe
