// vyk::Xml attribute handles: a list over the engine's attribute list (owned,
// or borrowed from a SAX start tag) and standalone attribute copies.
#pragma once

#include <cstdint>

#include "xml/attr_list.h"
#include "xml/initializer.h"
#include "xml/xml_object.h"

namespace vyk::Xml {

namespace Sax {
class SaxDocumentHnadlerAdapter;
}  // namespace Sax

class AttrImpl : public ImplBase<kQVeAttr> {
 public:
  using ImplBase::ImplBase;
};

class Attr {
 public:
  Attr() = default;
  ~Attr();
  Attr(const Attr& other);
  Attr& operator=(const Attr& other);

  ResultType initialize(const Initializer* initializer);
  ResultType terminate();
  String getName() const;
  String getValue() const;
  ResultType setName(const String* name);
  ResultType setValue(const String* value);
  bool isAvailable() const { return impl_ != nullptr && impl_->isAvailable(); }

 private:
  ResultType copyFrom(const Attr& other);
  AttrImpl* impl_ = nullptr;
};

class AttributeListImpl : public Object {
 public:
  explicit AttributeListImpl(const Initializer* initializer) : Object(initializer) {}
  ~AttributeListImpl() override { release(); }
  AttributeListImpl(const AttributeListImpl&) = delete;
  AttributeListImpl& operator=(const AttributeListImpl&) = delete;

  ResultType initializeCore();
  // Borrows an engine list (the SAX start tag's).
  void set(kQVeAttrList* engineList);
  // Owns a new copy of an engine list.
  ResultType copy(const kQVeAttrList* engineList);
  void release();

  kQVeAttrList* list = nullptr;
  bool borrowed = false;
};

class AttributeList {
 public:
  AttributeList() = default;
  ~AttributeList();
  AttributeList(const AttributeList& other);
  AttributeList& operator=(const AttributeList&) = delete;

  ResultType initialize(const Initializer* initializer);
  ResultType terminate();
  int32_t getLength() const;
  ResultType addAttribute(const String* name, const String* value);
  Attr getAttribute(const String* name) const;
  Attr getAttribute(int32_t index) const;
  void clear();
  bool isAvailable() const { return impl_ != nullptr && impl_->list != nullptr; }

  AttributeListImpl* getImpl() const { return impl_; }
  // The engine list, for the document operations.
  const kQVeAttrList* engineList() const { return impl_ != nullptr ? impl_->list : nullptr; }

 private:
  friend class Sax::SaxDocumentHnadlerAdapter;
  // A handle over an implementation that someone else keeps.
  explicit AttributeList(AttributeListImpl* borrowedImpl) : impl_(borrowedImpl), ownsImpl_(false) {}
  Attr copyOut(const kQVeAttr* record) const;
  AttributeListImpl* impl_ = nullptr;
  bool ownsImpl_ = true;
};

}  // namespace vyk::Xml
