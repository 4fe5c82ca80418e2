/*
 * Keeps an attribute's name and value in two growable byte buffers from the engine's allocator,
 * and lets Attr read either its own implementation or an engine record. Initialize must run before
 * the set and append calls. Those calls hand the buffers to kQVeParserUtils::putBytes, at offset 0
 * to replace or at the current length to append, and move the length only when that succeeds.
 * Attr's getters prefer its own implementation, fall back to the record it was built over, and
 * answer null or 0 when it has neither.
 */
#include "xml/kqve_attr.h"

#include "xml/attr_list.h"
#include "xml/mem_manager.h"

#include <cstring>

namespace vyk::kQVe {

namespace {

// Every engine code other than kOk is reported as kNoMemory, so callers cannot tell putBytes
// failures apart.
Result_t mapped(kQVeResult r) { return r == kQVeCode::kOk ? Code::kOk : Code::kNoMemory; }

}  // namespace

AttrImpl::~AttrImpl() { Terminate(); }

Result_t AttrImpl::Initialize() {
  // Any earlier buffers are freed first, so a second Initialize does not keep them. If either
  // allocation fails, both are released and the object is left with null buffers and zero
  // capacities.
  Terminate();
  name = static_cast<char*>(kQVeMemAlloc(kQVeAttr::kInitialCapacity));
  value = static_cast<char*>(kQVeMemAlloc(kQVeAttr::kInitialCapacity));
  if (name == nullptr || value == nullptr) {
    Terminate();
    return Code::kNoMemory;
  }
  name[0] = value[0] = '\0';
  nameCapacity = valueCapacity = kQVeAttr::kInitialCapacity;
  return Code::kOk;
}

void AttrImpl::Terminate() {
  kQVeMemFree(name);
  kQVeMemFree(value);
  name = value = nullptr;
  nameCapacity = valueCapacity = 0;
  nameLength = 0;
  valueLength = 0;
}

Result_t AttrImpl::setName(const char* bytes, uint32_t length) {
  // The length is zeroed before the copy, so a failed copy leaves the name reading as empty (its
  // first byte is cleared when a buffer exists) rather than keeping a stale length.
  nameLength = 0;
  const Result_t r = mapped(kQVeParserUtils::putBytes(&name, &nameCapacity, 0, bytes, length, true));
  if (r == Code::kOk) nameLength = length;
  else if (name != nullptr) name[0] = '\0';
  return r;
}

Result_t AttrImpl::setValue(const char* bytes, uint32_t length) {
  valueLength = 0;
  const Result_t r = mapped(kQVeParserUtils::putBytes(&value, &valueCapacity, 0, bytes, length, true));
  if (r == Code::kOk) valueLength = static_cast<int32_t>(length);
  else if (value != nullptr) value[0] = '\0';
  return r;
}

Result_t AttrImpl::appendName(const char* bytes, uint32_t length) {
  // Writes at the current length, so the bytes follow what setName or earlier appends left. On
  // failure the length stays as it was.
  const Result_t r = mapped(kQVeParserUtils::putBytes(&name, &nameCapacity, nameLength, bytes, length, false));
  if (r == Code::kOk) nameLength += length;
  return r;
}

Result_t AttrImpl::appendValue(const char* bytes, uint32_t length) {
  const Result_t r = mapped(kQVeParserUtils::putBytes(&value, &valueCapacity, valueLength, bytes, length, false));
  if (r == Code::kOk) valueLength += static_cast<int32_t>(length);
  return r;
}

void AttrImpl::clear() {
  // Only the lengths are reset. The buffers and their capacities are kept for reuse.
  nameLength = 0;
  valueLength = 0;
}

// With nothrow new, impl_ may be null when memory runs out. Initialize then answers
// kNotInitialized.
Attr::Attr() : impl_(new (std::nothrow) AttrImpl()) {}

Attr::~Attr() { delete impl_; }

Result_t Attr::Initialize() { return impl_ != nullptr ? impl_->Initialize() : Code::kNotInitialized; }

Result_t Attr::Terminate() {
  if (impl_ != nullptr) impl_->Terminate();
  return Code::kOk;
}

// Once an implementation exists, its buffer is answered even before Initialize, when it is still
// null.
const char* Attr::GetName() const {
  if (impl_ != nullptr) return impl_->name;
  return record_ != nullptr ? record_->name : nullptr;
}

uint32_t Attr::GetNameLength() const {
  if (impl_ != nullptr) return impl_->nameLength;
  return record_ != nullptr ? record_->nameLength : 0;
}

const char* Attr::GetValue() const {
  if (impl_ != nullptr) return impl_->value;
  return record_ != nullptr ? record_->value : nullptr;
}

int32_t Attr::GetValueLength() const {
  if (impl_ != nullptr) return impl_->valueLength;
  return record_ != nullptr ? record_->valueLength : 0;
}

}  // namespace vyk::kQVe
