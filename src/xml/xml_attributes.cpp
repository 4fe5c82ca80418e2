/*
 * Implements the vyk::Xml attribute handles over engine attribute records and lists. Attr and
 * AttributeList each hold an implementation object made from an Initializer; every engine call
 * goes through it, and engine results are mapped with kQVeResultToResultType. An AttributeListImpl
 * either owns its engine list, which it allocates from the initializer and destroys in release, or
 * borrows one handed to set, which it never destroys. String arguments reach the engine by length
 * or through a TerminatedCopy, and attributes read from a list come back as separate Attr copies.
 */
#include "xml/xml_attributes.h"

#include <cstring>

namespace vyk::Xml {

namespace {

constexpr uint32_t kMaxNameBytes = 128;

bool usable(const String* s) { return s != nullptr && s->getText() != nullptr && s->getLength() > 0; }

// The engine reads zero-terminated texts: every String goes through a
// terminated copy taken by its length, so nothing past it is read.
struct TerminatedCopy {
  explicit TerminatedCopy(const Initializer* initializer) : buffer(initializer) {}
  // Reserves one byte more than the text, for the zero that the copy appends.
  ResultType take(const char* text, uint32_t length) {
    const ResultType r = buffer.reserve(length + 1);
    return r == Code::kOk ? buffer.copy(text, length, true) : r;
  }
  const char* text() const { return buffer.data; }
  VarAllocBuffer buffer;
};

}  // namespace

// ----------------------------------------------------------------------------
// Attr

Attr::~Attr() { terminate(); }

ResultType Attr::initialize(const Initializer* initializer) {
  // If either the core or the engine record fails, impl_ is left null, so a failed Attr can be
  // initialized again.
  if (impl_ != nullptr) return Code::kAlreadyInitialized;
  if (initializer == nullptr || !initializer->isActive()) return Code::kNotInitialized;
  impl_ = makeObject<AttrImpl>(initializer);
  if (impl_ == nullptr) return Code::kNoMemory;
  ResultType r = impl_->initializeCore();
  if (r == Code::kOk) r = kQVeResultToResultType(impl_->getImpl()->Initialize());
  if (r != Code::kOk) {
    freeObject(impl_);  // releases the record, if any
    impl_ = nullptr;
  }
  return r;
}

ResultType Attr::terminate() {
  if (impl_ == nullptr) return Code::kNotInitialized;
  freeObject(impl_);
  impl_ = nullptr;
  return Code::kOk;
}

ResultType Attr::copyFrom(const Attr& other) {
  if (!other.isAvailable()) return Code::kNotInitialized;
  // The copy uses the source's initializer. The name is set before the value, and any failure
  // terminates the copy, so it is never left half filled.
  const ResultType r = initialize(other.impl_->getInitializer());
  if (r != Code::kOk) return r;
  const kQVeAttr* src = other.impl_->getImpl();
  ResultType s = kQVeResultToResultType(impl_->getImpl()->setName(src->name, src->nameLength));
  if (s == Code::kOk) {
    s = kQVeResultToResultType(impl_->getImpl()->setValue(src->value, static_cast<uint32_t>(src->valueLength)));
  }
  if (s != Code::kOk) terminate();
  return s;
}

// Errors are not reported here; a failed copy is simply not available.
Attr::Attr(const Attr& other) { copyFrom(other); }

Attr& Attr::operator=(const Attr& other) {
  // Without the self check, terminate would free the impl that is about to be copied from.
  if (this == &other) return *this;
  terminate();
  copyFrom(other);
  return *this;
}

String Attr::getName() const {
  if (!isAvailable()) return String();
  return String(impl_->getImpl()->name, impl_->getImpl()->nameLength);
}

String Attr::getValue() const {
  if (!isAvailable()) return String();
  return String(impl_->getImpl()->value, static_cast<uint32_t>(impl_->getImpl()->valueLength));
}

ResultType Attr::setName(const String* name) {
  if (!usable(name)) return Code::kBadArgument;
  if (!isAvailable()) return Code::kNotInitialized;
  return kQVeResultToResultType(impl_->getImpl()->setName(name->getText(), name->getLength()));
}

ResultType Attr::setValue(const String* value) {
  if (!usable(value)) return Code::kBadArgument;
  if (!isAvailable()) return Code::kNotInitialized;
  return kQVeResultToResultType(impl_->getImpl()->setValue(value->getText(), value->getLength()));
}

// ----------------------------------------------------------------------------
// AttributeListImpl

ResultType AttributeListImpl::initializeCore() {
  if (list != nullptr) return Code::kAlreadyInitialized;
  // The engine list lives in memory from the initializer and is built in place. Setting borrowed
  // to false makes release destroy it.
  void* block = allocateFrom(getInitializer(), sizeof(kQVeAttrList));
  if (block == nullptr) return Code::kNoMemory;
  list = ::new (block) kQVeAttrList();
  borrowed = false;
  return Code::kOk;
}

void AttributeListImpl::set(kQVeAttrList* engineList) {
  // Releasing first drops any owned list; a borrowed list is never destroyed here.
  release();
  list = engineList;
  borrowed = true;
}

ResultType AttributeListImpl::copy(const kQVeAttrList* engineList) {
  release();
  const ResultType r = initializeCore();
  if (r != Code::kOk) return r;
  // Initialize(*engineList) fills the new owned list from the given one; on failure the half-built
  // list is released.
  const ResultType c = kQVeResultToResultType(list->Initialize(*engineList));
  if (c != Code::kOk) release();
  return c;
}

void AttributeListImpl::release() {
  if (list != nullptr && !borrowed) {
    // The steps run in this order: Destroy, the destructor, then deallocation. The fields are
    // reset afterwards, so a second release does nothing.
    list->Destroy();
    list->~kQVeAttrList();
    deallocateTo(getInitializerImpl(), list);
  }
  list = nullptr;
  borrowed = false;
}

// ----------------------------------------------------------------------------
// AttributeList

AttributeList::~AttributeList() { terminate(); }

AttributeList::AttributeList(const AttributeList& other) {
  if (other.impl_ == nullptr) return;
  impl_ = makeObject<AttributeListImpl>(other.impl_->getInitializer());
  if (impl_ == nullptr || other.impl_->list == nullptr) return;
  // A borrowed source yields another borrow of the same engine list, while an owned source is
  // copied in full. Failures leave the new handle unavailable without reporting an error.
  if (other.impl_->borrowed) {
    impl_->set(other.impl_->list);
  } else {
    impl_->copy(other.impl_->list);
  }
}

ResultType AttributeList::initialize(const Initializer* initializer) {
  if (impl_ != nullptr) return Code::kAlreadyInitialized;
  if (initializer == nullptr || !initializer->isActive()) return Code::kNoMemory;
  impl_ = makeObject<AttributeListImpl>(initializer);
  if (impl_ == nullptr) return Code::kNoMemory;
  ResultType r = impl_->initializeCore();
  if (r == Code::kOk) r = kQVeResultToResultType(impl_->list->Initialize());
  if (r != Code::kOk) {
    freeObject(impl_);
    impl_ = nullptr;
  }
  return r;
}

ResultType AttributeList::terminate() {
  // Handles made through the SAX adapter's private constructor have ownsImpl_ false, so they leave
  // the impl to whoever keeps it.
  if (ownsImpl_) freeObject(impl_);
  impl_ = nullptr;
  return Code::kOk;
}

int32_t AttributeList::getLength() const { return isAvailable() ? impl_->list->Length() : 0; }

ResultType AttributeList::addAttribute(const String* name, const String* value) {
  if (!isAvailable()) return Code::kNotInitialized;
  if (!usable(name) || !usable(value)) return Code::kBadArgument;
  // Name (cut to 128 bytes) and value are copied by their lengths.
  uint32_t nameLength = name->getLength() > kMaxNameBytes ? kMaxNameBytes : name->getLength();
  nameLength = static_cast<uint32_t>(strnlen(name->getText(), nameLength));
  if (nameLength == 0) return Code::kBadArgument;
  TerminatedCopy n(impl_->getInitializer());
  TerminatedCopy v(impl_->getInitializer());
  ResultType r = n.take(name->getText(), nameLength);
  if (r == Code::kOk) r = v.take(value->getText(), value->getLength());
  // Every copy failure is reported as kNoMemory.
  if (r != Code::kOk) return r == Code::kNoMemory ? r : Code::kNoMemory;
  kQVeAttr* a = impl_->list->getAttrObject();
  if (a == nullptr) return Code::kNoMemory;
  kQVeResult e = a->setName(n.text(), nameLength);
  if (e == kQVeCode::kOk) e = a->setValue(v.text(), value->getLength());
  // A nonzero answer from addAttribute means the name is already present; kDuplicateAttr then maps
  // to 0x8085001A.
  if (e == kQVeCode::kOk && impl_->list->addAttribute(a) != 0) e = kQVeCode::kDuplicateAttr;
  if (e != kQVeCode::kOk) {
    a->clear();
    // On failure the record is cleared and offered back to the list's pool. kQVeAttrFree frees it
    // instead when there is no pool or the pool answers 0.
    if (impl_->list->pool == nullptr || impl_->list->pool->releaseObject(a) == 0) kQVeAttrFree(a);
  }
  return kQVeResultToResultType(e);
}

Attr AttributeList::copyOut(const kQVeAttr* record) const {
  Attr out;
  // The returned Attr uses the list's initializer and receives the record's name and value. If
  // setting the name fails, the Attr is terminated, so callers get an unavailable Attr.
  if (record == nullptr || out.initialize(impl_->getInitializer()) != Code::kOk) return out;
  const String name(record->name, record->nameLength);
  const String value(record->value, static_cast<uint32_t>(record->valueLength));
  // setName/setValue refuse empty texts: an empty value stays empty.
  if (out.setName(&name) != Code::kOk) {
    out.terminate();
    return out;
  }
  if (value.getLength() > 0 && out.setValue(&value) != Code::kOk) out.terminate();
  return out;
}

Attr AttributeList::getAttribute(const String* name) const {
  if (!isAvailable() || !usable(name)) return Attr();
  // The name is passed with its length, so no terminated copy is needed here.
  return copyOut(impl_->list->GetAttribute(name->getText(), name->getLength()));
}

Attr AttributeList::getAttribute(int32_t index) const {
  if (!isAvailable()) return Attr();
  return copyOut(impl_->list->GetAttribute(index));
}

void AttributeList::clear() {
  if (isAvailable()) impl_->list->Clear();
}

}  // namespace vyk::Xml
