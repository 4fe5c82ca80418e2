// vyk::Xml::Dom: the document interface over one editable engine document,
// with node ids, node lists and a navigation class for one node.
#pragma once

#include <cstdint>

#include "xml/doc_store.h"
#include "xml/initializer.h"
#include "xml/xml_attributes.h"
#include "xml/xml_object.h"

namespace vyk::Xml {

// Five 32-bit words, all zero by default; the field comment gives the meaning of one bit, and the
// rest carry no meaning in this header.
struct SerializeParameter {
  uint32_t words[5] = {0, 0, 0, 0, 0};  // bit 0 of the first byte: write the declaration
};

namespace Dom {

// A value triple of engine document, engine node handle and meta flag. Equality compares all
// three, so the same handle in two documents, or with meta set, is a different id.
class NodeId {
 public:
  NodeId() = default;
  // The document pointer is only stored; NodeId neither owns nor checks it.
  NodeId(kQVeDoc* document, kQVeNode node, bool meta) : document_(document), node_(node), meta_(meta) {}
  bool operator==(const NodeId& o) const { return document_ == o.document_ && node_ == o.node_ && meta_ == o.meta_; }
  bool operator!=(const NodeId& o) const { return !(*this == o); }
  bool operator==(int n) const;
  bool operator!=(int n) const { return !(*this == n); }
  bool operator!() const;
  // Non-null exactly for a valid id.
  explicit operator const void*() const;

  kQVeDoc* document() const { return document_; }
  kQVeNode node() const { return node_; }
  bool meta() const { return meta_; }

 private:
  // A default-constructed id has no document, handle 0 and meta false.
  kQVeDoc* document_ = nullptr;
  kQVeNode node_ = 0;
  bool meta_ = false;
};

// Document hands this back through idOrInvalid whenever the engine gives a zero handle.
extern const NodeId invalidNodeId;

bool canHaveChildNode(int32_t kind);
bool canHaveChildNode(int32_t parentKind, int32_t childKind);

// Adds the engine document pointer next to the engine node list that ImplBase owns or borrows.
class NodeListImpl : public ImplBase<kQVeNodeList> {
 public:
  using ImplBase::ImplBase;
  kQVeDoc* document = nullptr;
};

// Holds only an impl_ pointer, which is null until initialize. Copy construction is declared but
// copy assignment is deleted. Document is a friend so that it can reach impl_ and documentOf()
// when it fills a list.
class NodeList {
 public:
  NodeList() = default;
  ~NodeList();
  NodeList(const NodeList& other);
  NodeList& operator=(const NodeList&) = delete;

  ResultType initialize(const Initializer* initializer);
  ResultType terminate();
  uint32_t getLength() const;
  NodeId item(uint32_t index) const;
  NodeId operator[](uint32_t index) const { return item(index); }
  NodeId insertFirst(const NodeId& node);
  NodeId insertLast(const NodeId& node);
  NodeId removeItem(const NodeId& node);
  NodeId findItem(const String* name) const;
  NodeId findItem(const NodeId& node) const;
  void clear();
  // True only when an impl exists and that impl holds an engine list; a NodeList that was never
  // initialized reports false.
  bool isAvailable() const { return impl_ != nullptr && impl_->isAvailable(); }

 private:
  friend class Document;
  kQVeDoc* documentOf() const;
  NodeListImpl* impl_ = nullptr;
};

class Document;

// Its output byte buffer is built from the same initializer as the impl itself. owner points back
// to the Document that uses it.
class DocumentImpl : public ImplBase<kQVeDoc> {
 public:
  explicit DocumentImpl(const Initializer* initializer) : ImplBase(initializer), output(initializer) {}
  VarAllocBuffer output;
  Document* owner = nullptr;
};

class Document {
 public:
  Document() = default;
  ~Document();
  Document(const Document& other);
  Document& operator=(const Document& other);

  ResultType initialize(const Initializer* initializer);
  ResultType terminate();
  // False when there is no impl_ or when the impl holds no engine document.
  bool isAvailable() const { return doc() != nullptr; }

  NodeId getDocRoot() const;
  NodeId getRoot() const;
  NodeId addElementChild(const NodeId& parent, const String* name, const AttributeList* attributes,
                         const String* text);
  NodeId createElement(const String* name, const AttributeList* attributes, const String* text);
  NodeId insertNode(const NodeId& parent, const NodeId& reference, const NodeId& node);
  ResultType setAttribute(const NodeId& element, const String* name, const String* value);
  ResultType setAttrValue(const NodeId& element, const String* name, const String* value);
  ResultType setText(const NodeId& node, const String* text);
  ResultType serialize(const SerializeParameter* parameter, String* out);
  ResultType getStatus() const;
  void resetStatus();

  NodeId getFirstChild(const NodeId& node) const;
  NodeId getSibling(const NodeId& node) const;
  NodeId getParent(const NodeId& node) const;
  NodeId getLastChild(const NodeId& node) const;
  NodeId getFirstAttr(const NodeId& node) const;
  NodeId getNextAttr(const NodeId& attribute) const;
  NodeId getXmlMeta() const;
  String getNodeName(const NodeId& node) const;
  String getText(const NodeId& node) const;
  String getAttrName(const NodeId& attribute) const;
  String getAttrValue(const NodeId& attribute) const;
  String getSkippedText(const NodeId& node) const;
  String getEntity(const NodeId& node) const;
  String getAttribute(const NodeId& element, const String* name) const;
  int32_t getNodeType(const NodeId& node) const;
  int32_t getEntityType(const NodeId& node) const;
  bool hasChildNodes(const NodeId& node) const;
  bool hasAttributes(const NodeId& node) const;
  bool isReadOnly() const;
  NodeId createTextNode(const String* text);
  NodeId removeChild(const NodeId& child, const NodeId& parent);
  ResultType recurseDelete(const NodeId& node);
  NodeId setWritable();
  ResultType setAttributeList(const NodeId& element, const AttributeList* attributes);
  ResultType removeAttribute(const NodeId& element, const String* name);
  ResultType removeAttributes(const NodeId& element);
  ResultType importParent(Document* other, const NodeId& node);
  NodeId importNode(const NodeId& parent, const NodeId& reference, Document* other, const NodeId& otherNode);
  ResultType getChildNodes(const NodeId& node, NodeList* list);
  ResultType getAttributes(const NodeId& node, NodeList* list);
  ResultType getElementsByTagName(const NodeId& node, const String* name, NodeList* list);

  // Gives the raw engine document, or null when the Document is not available.
  kQVeDoc* engineDocument() const { return doc(); }

 private:
  // Null when impl_ is missing, so each accessor that goes through doc() sees an unavailable
  // document as a null engine pointer.
  kQVeDoc* doc() const { return impl_ != nullptr ? impl_->getImpl() : nullptr; }
  // A node handle only when the id belongs to this document: a handle of
  // another document would be read against the wrong tables.
  kQVeNode nodeOf(const NodeId& n) const { return n.document() == doc() ? n.node() : 0; }
  // Ids made here always have meta false and carry this document's engine pointer.
  NodeId id(kQVeNode node) const { return NodeId(doc(), node, false); }
  // Handle 0 becomes invalidNodeId. For example, a node with no first child yields an invalid id
  // instead of an id wrapping handle 0.
  NodeId idOrInvalid(kQVeNode node) const { return node != 0 ? id(node) : invalidNodeId; }
  NodeId addElement(const NodeId* parent, const String* name, const AttributeList* attributes, const String* text);
  ResultType fill(NodeList* list, kQVeNodeList* engineList);
  ResultType prepareList(NodeList* list);
  DocumentImpl* impl_ = nullptr;
};

class NodeListSlot;

// A navigation view over one node, with a copy of its id and of the id's document and handle taken
// at construction.
class Node {
 public:
  // The document and handle are copied once. Later changes to the caller's NodeId do not reach
  // this Node.
  explicit Node(const NodeId& id) : id_(id), document_(id.document()), node_(id.node()) {}
  int32_t getNodeType() const;
  NodeId getParentNode() const;
  NodeId getFirstChild() const;
  NodeId getLastChild() const;
  NodeId getNextSibling() const;
  NodeId insertBefore(const NodeId& node, const NodeId& reference);
  NodeId removeChild(const NodeId& child);
  String getNodeName() const;
  String getNodeValue() const;
  bool hasChildNodes() const;
  bool hasAttributes() const;
  Document* getOwnerDocument() const;
  // Needs both a document and a nonzero handle; the meta flag plays no part.
  bool isAvailable() const { return document_ != nullptr && node_ != 0; }
  NodeId appendChild(const NodeId& child);
  // Nothing fills these slots.
  ResultType getChildNodes(NodeList*) const { return Code::kNotInitialized; }
  ResultType getAttributes(NodeList*) const { return Code::kNotInitialized; }

 private:
  NodeId id_;
  kQVeDoc* document_;
  kQVeNode node_;
};

}  // namespace Dom
}  // namespace vyk::Xml
