/*
 * Implements the vyk::Xml DOM handles over the engine document. A NodeId pairs an engine document
 * with an engine node handle. Document wraps one engine document, owned or referenced through
 * DocumentImpl; each call checks that a document exists, copies String names into zero-terminated
 * buffers and maps engine results. NodeList borrows engine lists that Document fills through
 * prepareList and fill, and Node offers navigation plus appendChild, which copies a child's
 * content into this document. Failures that return no code are left in the engine document's
 * status, which getStatus reads and resetStatus clears.
 */
#include "xml/xml_dom.h"

#include <cstring>

#include "xml/xml_writer.h"

namespace vyk::Xml::Dom {

// The shared "no node" value. Lookups answer it when there is no document or when the engine
// returns 0 through the paths that map 0 to it.
const NodeId invalidNodeId;

namespace {

bool usable(const String* s) { return s != nullptr && s->getText() != nullptr && s->getLength() > 0; }

String text(const char* t) { return t != nullptr ? String(t) : String(); }

// A String copied by its length into a zero-terminated buffer of the
// initializer's allocator: the engine reads to the zero, never past the String.
class Terminated {
 public:
  Terminated(const Initializer* initializer, const String& s) : buffer_(initializer) {
    if (buffer_.reserve(s.getLength() + 1) == Code::kOk) ok_ = buffer_.copy(s.getText(), s.getLength(), true) == 0;
  }
  bool ok() const { return ok_; }
  const char* text() const { return buffer_.data; }

 private:
  VarAllocBuffer buffer_;
  bool ok_ = false;
};

}  // namespace

// Only comparison with the integer 0 has meaning: id == 0 is true exactly for invalidNodeId, and
// comparison with any other integer is false.
bool NodeId::operator==(int n) const { return n == 0 && *this == invalidNodeId; }
bool NodeId::operator!() const { return *this == invalidNodeId; }
// Lets a NodeId be tested in conditions: it yields null when invalid and this object's address
// otherwise.
NodeId::operator const void*() const { return *this == invalidNodeId ? nullptr : this; }

bool canHaveChildNode(int32_t kind) {
  // These are the kinds that may take children at all; the allowed parent and child pairs are in
  // the overload below.
  return kind == 0 || kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 40;
}

bool canHaveChildNode(int32_t parent, int32_t child) {
  // Allowed parent and child kinds by number. For example, parent 40 takes only 2 or 8, parent 1
  // takes only 8, and parents not listed take nothing.
  switch (parent) {
    case 0: return child == 4 || child == 5 || child == 23 || child == 31;
    case 1: return child == 8;
    case 4:
    case 5: return child == 4 || child == 5 || child == 7 || child == 8 || child == 23 || child == 31;
    case 40: return child == 2 || child == 8;
    default: return false;
  }
}

// ----------------------------------------------------------------------------
// NodeList

NodeList::~NodeList() { terminate(); }

NodeList::NodeList(const NodeList& other) {
  if (other.impl_ == nullptr) return;
  impl_ = makeObject<NodeListImpl>(other.impl_->getInitializer());
  // Node lists cannot be copied: the copy stays empty.
  if (impl_ != nullptr && impl_->initializeCore() == Code::kOk && other.impl_->getImpl() != nullptr) {
    // The engine's answer to the copy request is stored as the copy's last error.
    impl_->setLastError(kQVeResultToResultType(impl_->getImpl()->Initialize(*other.impl_->getImpl())));
  }
}

ResultType NodeList::initialize(const Initializer* initializer) {
  if (impl_ != nullptr) return Code::kAlreadyInitialized;
  if (initializer == nullptr || !initializer->isActive()) return Code::kNoMemory;
  NodeListImpl* impl = makeObject<NodeListImpl>(initializer);
  if (impl == nullptr) return Code::kNoMemory;
  ResultType r = impl->initializeCore();
  // Whatever the engine answers, the impl is freed and impl_ stays null. Usable lists come from
  // Document's getChildNodes, getAttributes and getElementsByTagName.
  if (r == Code::kOk) r = kQVeResultToResultType(impl->getImpl()->Initialize(nullptr));
  // The engine answers that lists are made only by documents.
  freeObject(impl);
  return r;
}

ResultType NodeList::terminate() {
  if (impl_ == nullptr) return Code::kNotInitialized;
  freeObject(impl_);
  impl_ = nullptr;
  return Code::kOk;
}

kQVeDoc* NodeList::documentOf() const {
  if (!isAvailable()) return nullptr;
  // The engine list's document is cached on first use. fill and clear reset the cache to null, so
  // the next call reads it again.
  if (impl_->document == nullptr) impl_->document = impl_->getImpl()->doc;
  return impl_->document;
}

uint32_t NodeList::getLength() const { return isAvailable() ? impl_->getImpl()->count : 0; }

NodeId NodeList::item(uint32_t index) const {
  if (!isAvailable()) return invalidNodeId;
  const kQVeNode n = impl_->getImpl()->Item(index);
  // An engine answer of 0 becomes invalidNodeId.
  return n != 0 ? NodeId(documentOf(), n, false) : invalidNodeId;
}

NodeId NodeList::insertFirst(const NodeId& node) {
  if (!isAvailable()) return invalidNodeId;
  // The returned handle takes its document from the argument, not from the list.
  return NodeId(node.document(), impl_->getImpl()->InsertFirst(node.node()), false);
}

NodeId NodeList::insertLast(const NodeId& node) {
  if (!isAvailable()) return invalidNodeId;
  return NodeId(node.document(), impl_->getImpl()->InsertLast(node.node()), false);
}

NodeId NodeList::removeItem(const NodeId& node) {
  if (!isAvailable()) return invalidNodeId;
  return NodeId(node.document(), impl_->getImpl()->RemoveItem(node.node()), false);
}

NodeId NodeList::findItem(const String* name) const {
  if (!isAvailable() || !usable(name)) return invalidNodeId;
  // FindItem reads a zero-terminated name, hence the copy; if the allocation fails, the answer is
  // invalidNodeId.
  Terminated t(impl_->getInitializer(), *name);
  if (!t.ok()) return invalidNodeId;
  const kQVeNode n = impl_->getImpl()->FindItem(t.text());
  return n != 0 ? NodeId(documentOf(), n, false) : invalidNodeId;
}

NodeId NodeList::findItem(const NodeId& node) const {
  if (!isAvailable()) return invalidNodeId;
  // Compares raw handles only, walking the engine's item chain. When no item matches, the result
  // is a handle with node 0 over the argument's document rather than invalidNodeId.
  for (kQVeNodeItem* i = impl_->getImpl()->first; i != nullptr; i = i->next) {
    if (i->node == node.node()) return NodeId(node.document(), node.node(), false);
  }
  return NodeId(node.document(), 0, false);
}

void NodeList::clear() {
  if (impl_ == nullptr) return;
  // The impl is kept so the list can be filled again later.
  impl_->release();
  impl_->document = nullptr;
}

// ----------------------------------------------------------------------------
// Document

Document::~Document() {
  if (impl_ != nullptr) terminate();
}

Document::Document(const Document& other) {
  if (other.doc() == nullptr) return;
  impl_ = makeObject<DocumentImpl>(other.impl_->getInitializer());
  if (impl_ == nullptr) return;
  // The copy references the same engine document instead of duplicating it. The engine document's
  // owner becomes the copy, so getOwnerDocument then answers the copy.
  impl_->setReference(other.doc());
  other.doc()->setOwner(this);
  impl_->setLastError(Code::kOk);
}

Document& Document::operator=(const Document& other) {
  if (this == &other || other.doc() == nullptr) return *this;
  if (impl_ == nullptr) {
    impl_ = makeObject<DocumentImpl>(other.impl_->getInitializer());
    if (impl_ == nullptr) return *this;
  }
  // Output from an earlier serialize is dropped before switching to the other handle's engine
  // document.
  impl_->output.clear();
  impl_->setReference(other.doc());
  other.doc()->setOwner(this);
  return *this;
}

ResultType Document::initialize(const Initializer* initializer) {
  if (impl_ != nullptr) return Code::kAlreadyInitialized;
  if (initializer == nullptr || !initializer->isActive()) return Code::kNotInitialized;
  impl_ = makeObject<DocumentImpl>(initializer);
  if (impl_ == nullptr) return Code::kNoMemory;
  if (impl_->initializeCore() != Code::kOk) return Code::kNoMemory;
  // The owner is recorded so that Node::getOwnerDocument can map the engine document back to this
  // handle.
  impl_->getImpl()->setOwner(this);
  return kQVeResultToResultType(impl_->getImpl()->Initialize(true));
}

ResultType Document::terminate() {
  if (impl_ == nullptr) return Code::kNotInitialized;
  // Serialized output is released before the impl that holds it is freed.
  impl_->output.clear();
  freeObject(impl_);  // destroys the engine document unless borrowed
  impl_ = nullptr;
  return Code::kOk;
}

NodeId Document::getDocRoot() const { return doc() != nullptr ? id(doc()->GetDocRoot()) : invalidNodeId; }
NodeId Document::getRoot() const { return doc() != nullptr ? idOrInvalid(doc()->GetRoot()) : invalidNodeId; }

NodeId Document::addElement(const NodeId* parent, const String* name, const AttributeList* attributes,
                            const String* text) {
  if (doc() == nullptr || !usable(name)) return invalidNodeId;
  Terminated n(impl_->getInitializer(), *name);
  if (!n.ok()) return invalidNodeId;
  const bool withText = usable(text);
  const kQVeAttrList* list = attributes != nullptr ? attributes->engineList() : nullptr;
  // With a parent, the engine adds the element under that parent; without one, CreateElement is
  // used. Text is passed only when usable, otherwise as null with length 0, and the attribute list
  // may be null.
  const kQVeNode e = parent != nullptr
                         ? doc()->AddElementChild(nodeOf(*parent), n.text(), list, withText ? text->getText() : nullptr,
                                                  withText ? text->getLength() : 0)
                         : doc()->CreateElement(n.text(), list, withText ? text->getText() : nullptr,
                                                withText ? text->getLength() : 0);
  return id(e);
}

NodeId Document::addElementChild(const NodeId& parent, const String* name, const AttributeList* attributes,
                                 const String* text) {
  return addElement(&parent, name, attributes, text);
}

NodeId Document::createElement(const String* name, const AttributeList* attributes, const String* text) {
  return addElement(nullptr, name, attributes, text);
}

NodeId Document::insertNode(const NodeId& parent, const NodeId& reference, const NodeId& node) {
  if (doc() == nullptr) return invalidNodeId;
  // A reference of another document is no reference at all here.
  if (reference.node() != 0 && nodeOf(reference) == 0) {
    doc()->setStatus(kQVeCode::kBadArgument);
    return id(0);
  }
  return id(doc()->InsertNode(nodeOf(parent), nodeOf(reference), nodeOf(node)));
}

ResultType Document::setAttrValue(const NodeId& element, const String* name, const String* value) {
  if (doc() == nullptr) return Code::kNotInitialized;
  // A null text is allowed only with length 0, and is then passed as "" so the engine always
  // receives a pointer. The name is terminated, while the value is passed by length.
  if (!usable(name) || value == nullptr || (value->getText() == nullptr && value->getLength() > 0)) {
    return Code::kBadArgument;
  }
  Terminated n(impl_->getInitializer(), *name);
  if (!n.ok()) return Code::kNoMemory;
  const char* v = value->getText() != nullptr ? value->getText() : "";
  return kQVeResultToResultType(doc()->SetAttrValue(nodeOf(element), n.text(), v, value->getLength()));
}

ResultType Document::setAttribute(const NodeId& element, const String* name, const String* value) {
  return setAttrValue(element, name, value);
}

ResultType Document::setText(const NodeId& node, const String* t) {
  if (doc() == nullptr) return Code::kNotInitialized;
  if (t == nullptr) return Code::kBadArgument;
  // The length is narrowed to int32_t for the engine, and the text may be null.
  return kQVeResultToResultType(doc()->SetText(nodeOf(node), t->getText(), static_cast<int32_t>(t->getLength())));
}

ResultType Document::serialize(const SerializeParameter* parameter, String* out) {
  if (doc() == nullptr) return Code::kNotInitialized;
  if (out == nullptr) return Code::kBadArgument;
  *out = String();
  impl_->output.clear();
  const uint64_t s = uint64_t{doc()->GetStructSize()} + doc()->GetCharTableSize() + doc()->GetElementTableSize() +
                     doc()->GetAttributeTableSize();
  // Initial size guess from the document's sizes. For example, s = 100 gives 132 < 400 and so 512
  // bytes, while s = 1000 gives 1288.
  uint32_t capacity = s + 32 < 400 ? 512 : static_cast<uint32_t>(s + 288);
  // The writer grows its buffer through the engine's allocator, which routes
  // to this document's initializer while it is active.
  char* buffer = static_cast<char*>(kQVeMemAlloc(capacity));
  if (buffer == nullptr) return Code::kNoMemory;
  uint32_t used = 0;
  // Bit 0 of the first parameter word requests the XML declaration. used then starts past it, so
  // the writer appends after it.
  if (parameter != nullptr && (parameter->words[0] & 1u) != 0) {
    used = static_cast<uint32_t>(std::strlen(kQVeXmlDeclaration));
    std::memcpy(buffer, kQVeXmlDeclaration, used);
  }
  // The writer lives in memory from this document's initializer and is destroyed and returned
  // right after the call.
  void* block = allocateFrom(impl_->getInitializer(), sizeof(kQVeUtils));
  if (block == nullptr) {
    kQVeMemFree(buffer);
    return Code::kNoMemory;
  }
  auto* writer = ::new (block) kQVeUtils();
  // buffer, used and capacity are passed by address because the writer may replace the buffer
  // while growing it. On failure, whichever buffer it holds last is freed.
  const kQVeResult r = writer->kQVe2XML(doc(), doc()->GetRoot(), &buffer, &used, &capacity);
  writer->~kQVeUtils();
  deallocateTo(impl_->getInitializerImpl(), block);
  if (r != kQVeCode::kOk) {
    kQVeMemFree(buffer);
    return kQVeResultToResultType(r);
  }
  // The buffer stays with impl_->output until the next serialize, an assignment or terminate
  // clears it.
  impl_->output.adoptEngineBlock(buffer, used, capacity);
  *out = String(buffer, used);
  return Code::kOk;
}

ResultType Document::getStatus() const {
  return doc() != nullptr ? kQVeResultToResultType(doc()->status()) : Code::kNotInitialized;
}

void Document::resetStatus() {
  // Zero reads back through getStatus as Code::kOk.
  if (doc() != nullptr) doc()->setStatus(0);
}

NodeId Document::getFirstChild(const NodeId& n) const { return doc() ? idOrInvalid(doc()->GetChild(nodeOf(n))) : invalidNodeId; }
NodeId Document::getSibling(const NodeId& n) const { return doc() ? idOrInvalid(doc()->GetSibling(nodeOf(n))) : invalidNodeId; }
NodeId Document::getParent(const NodeId& n) const { return doc() ? idOrInvalid(doc()->GetParent(nodeOf(n))) : invalidNodeId; }
NodeId Document::getLastChild(const NodeId& n) const { return doc() ? id(doc()->GetLastChild(nodeOf(n))) : invalidNodeId; }

NodeId Document::getFirstAttr(const NodeId& n) const {
  if (doc() == nullptr) return invalidNodeId;
  // Attribute records travel inside NodeIds as node handles; getNextAttr and the attribute getters
  // cast them back.
  return idOrInvalid(reinterpret_cast<kQVeNode>(doc()->GetFirstAttr(nodeOf(n))));
}

NodeId Document::getNextAttr(const NodeId& a) const {
  if (doc() == nullptr) return invalidNodeId;
  return idOrInvalid(reinterpret_cast<kQVeNode>(doc()->GetNextAttr(reinterpret_cast<kQVeAttrRecord>(nodeOf(a)))));
}

NodeId Document::getXmlMeta() const {
  if (doc() == nullptr) return invalidNodeId;
  const kQVeNode m = doc()->GetXMLMeta();
  // Unlike the other handles here, the meta node's NodeId is built with a third argument of true.
  return m != 0 ? NodeId(doc(), m, true) : invalidNodeId;
}

String Document::getNodeName(const NodeId& n) const { return doc() ? text(doc()->GetNodeName(nodeOf(n))) : String(); }
String Document::getText(const NodeId& n) const { return doc() ? text(doc()->GetText(nodeOf(n))) : String(); }
String Document::getSkippedText(const NodeId& n) const { return doc() ? text(doc()->GetSkippedText(nodeOf(n))) : String(); }
String Document::getEntity(const NodeId& n) const { return doc() ? text(doc()->GetEntity(nodeOf(n))) : String(); }

String Document::getAttrName(const NodeId& a) const {
  return doc() ? text(doc()->GetAttrName(reinterpret_cast<kQVeAttrRecord>(nodeOf(a)))) : String();
}

String Document::getAttrValue(const NodeId& a) const {
  return doc() ? text(doc()->GetAttrValue(reinterpret_cast<kQVeAttrRecord>(nodeOf(a)))) : String();
}

String Document::getAttribute(const NodeId& element, const String* name) const {
  if (doc() == nullptr || !usable(name)) return String();
  Terminated n(impl_->getInitializer(), *name);
  // An absent attribute and a failed name copy both give an empty String.
  return n.ok() ? text(doc()->GetAttribute(nodeOf(element), n.text())) : String();
}

int32_t Document::getNodeType(const NodeId& n) const {
  // -1 means there is no document or this document rejects the handle.
  if (doc() == nullptr || nodeOf(n) == 0) return -1;
  return static_cast<int32_t>(doc()->GetNodeType(nodeOf(n)));
}

int32_t Document::getEntityType(const NodeId& n) const { return doc() ? doc()->GetEntityType(nodeOf(n)) : 0; }
bool Document::hasChildNodes(const NodeId& n) const { return doc() != nullptr && doc()->HasChildNodes(nodeOf(n)); }
bool Document::hasAttributes(const NodeId& n) const { return doc() != nullptr && doc()->HasAttributes(nodeOf(n)); }
// A missing document counts as read-only, and so does a compact one.
bool Document::isReadOnly() const { return doc() == nullptr || doc()->isCompact(); }

NodeId Document::createTextNode(const String* t) {
  if (doc() == nullptr || !usable(t)) return invalidNodeId;
  return id(doc()->CreateTextNode(t->getText(), t->getLength()));
}

NodeId Document::removeChild(const NodeId& child, const NodeId& parent) {
  return doc() ? id(doc()->RemoveChild(nodeOf(child), nodeOf(parent))) : invalidNodeId;
}

ResultType Document::recurseDelete(const NodeId& n) {
  if (doc() == nullptr) return Code::kNotInitialized;
  return kQVeResultToResultType(doc()->RecurseDelete(nodeOf(n)));
}

NodeId Document::setWritable() { return doc() ? id(doc()->SetWritable()) : invalidNodeId; }

ResultType Document::setAttributeList(const NodeId& element, const AttributeList* attributes) {
  if (doc() == nullptr) return Code::kNotInitialized;
  if (attributes == nullptr || attributes->engineList() == nullptr) return Code::kBadArgument;
  return kQVeResultToResultType(doc()->SetAttributeList(nodeOf(element), attributes->engineList()));
}

ResultType Document::removeAttribute(const NodeId& element, const String* name) {
  if (doc() == nullptr) return Code::kNotInitialized;
  if (!usable(name)) return Code::kBadArgument;
  Terminated n(impl_->getInitializer(), *name);
  if (!n.ok()) return Code::kNoMemory;
  return kQVeResultToResultType(doc()->RemoveAttribute(nodeOf(element), n.text()));
}

ResultType Document::removeAttributes(const NodeId& element) {
  if (doc() == nullptr) return Code::kNotInitialized;
  return kQVeResultToResultType(doc()->RemoveAttribute(nodeOf(element)));
}

ResultType Document::importParent(Document* other, const NodeId& node) {
  if (doc() == nullptr) return Code::kNotInitialized;
  if (other == nullptr || other->doc() == nullptr) return Code::kBadArgument;
  // The other document's node is resolved through that document's own nodeOf, so the handle is
  // checked against the document it came from.
  return kQVeResultToResultType(doc()->ImportParent(other->doc(), other->nodeOf(node)));
}

NodeId Document::importNode(const NodeId& parent, const NodeId& reference, Document* other,
                            const NodeId& otherNode) {
  if (doc() == nullptr || other == nullptr || other->doc() == nullptr) return invalidNodeId;
  return id(doc()->ImportNode(nodeOf(parent), nodeOf(reference), other->doc(), other->nodeOf(otherNode)));
}

ResultType Document::prepareList(NodeList* list) {
  // A list without an impl gets one from this document's initializer, and a used list is cleared,
  // so one NodeList can be filled repeatedly.
  if (list->impl_ == nullptr) {
    list->impl_ = makeObject<NodeListImpl>(impl_->getInitializer());
    if (list->impl_ == nullptr) return Code::kNoMemory;
  } else {
    list->clear();
  }
  return Code::kOk;
}

ResultType Document::fill(NodeList* list, kQVeNodeList* engineList) {
  // The list borrows the engine list; the document cache is cleared so documentOf reads it from
  // the new list.
  list->impl_->set(engineList);
  list->impl_->document = nullptr;
  return Code::kOk;
}

ResultType Document::getChildNodes(const NodeId& node, NodeList* list) {
  if (doc() == nullptr) return Code::kNotInitialized;
  if (list == nullptr) return Code::kBadArgument;
  const ResultType r = prepareList(list);
  if (r != Code::kOk) return r;
  kQVeNodeList* l = doc()->GetChildNodes(nodeOf(node));
  // A null engine list answers 0x80850200 directly, without going through the engine-code map.
  return l != nullptr ? fill(list, l) : vyk::xmlcode::c(0x80850200);
}

ResultType Document::getAttributes(const NodeId& node, NodeList* list) {
  if (doc() == nullptr) return Code::kNotInitialized;
  if (list == nullptr) return Code::kBadArgument;
  const ResultType r = prepareList(list);
  if (r != Code::kOk) return r;
  kQVeNodeList* l = doc()->GetAttributes(nodeOf(node));
  return l != nullptr ? fill(list, l) : vyk::xmlcode::c(0x80850200);
}

ResultType Document::getElementsByTagName(const NodeId& node, const String* name, NodeList* list) {
  if (doc() == nullptr) return Code::kNotInitialized;
  if (list == nullptr || !usable(name)) return Code::kBadArgument;
  const ResultType r = prepareList(list);
  if (r != Code::kOk) return r;
  kQVeNodeList* l = nullptr;
  // The name is passed with its length, so it needs no terminated copy; the engine returns the
  // list through l.
  const kQVeResult e = doc()->GetElementsByTagName2(nodeOf(node), name->getText(), name->getLength(), &l);
  if (e != kQVeCode::kOk) return kQVeResultToResultType(e);
  return fill(list, l);
}

// ----------------------------------------------------------------------------
// Node

int32_t Node::getNodeType() const {
  if (document_ == nullptr || node_ == 0) return -1;
  return static_cast<int32_t>(document_->GetNodeType(node_));
}

// Engine handle 0 becomes invalidNodeId.
static NodeId nodeId(kQVeDoc* d, kQVeNode n) { return n != 0 ? NodeId(d, n, false) : invalidNodeId; }

NodeId Node::getParentNode() const { return document_ ? nodeId(document_, document_->GetParent(node_)) : invalidNodeId; }
NodeId Node::getFirstChild() const { return document_ ? nodeId(document_, document_->GetChild(node_)) : invalidNodeId; }
NodeId Node::getLastChild() const { return document_ ? nodeId(document_, document_->GetLastChild(node_)) : invalidNodeId; }
NodeId Node::getNextSibling() const { return document_ ? nodeId(document_, document_->GetSibling(node_)) : invalidNodeId; }

// Handles of another document would be read against this one's records.
static bool foreign(kQVeDoc* d, const NodeId& n) {
  // Null handles are never foreign. A handle from another document puts kBadArgument into this
  // document's status before being refused.
  if (n.node() == 0 || n.document() == d) return false;
  d->setStatus(kQVeCode::kBadArgument);
  return true;
}

NodeId Node::insertBefore(const NodeId& node, const NodeId& reference) {
  if (document_ == nullptr || foreign(document_, node) || foreign(document_, reference)) return invalidNodeId;
  // This node acts as the parent of the insertion, and raw handles are passed after the foreign
  // checks.
  return nodeId(document_, document_->InsertNode(node_, reference.node(), node.node()));
}

NodeId Node::removeChild(const NodeId& child) {
  if (document_ == nullptr || foreign(document_, child)) return invalidNodeId;
  return nodeId(document_, document_->RemoveChild(child.node(), node_));
}

String Node::getNodeName() const {
  switch (getNodeType()) {
    // Kind 0 is always named "xml" and kind 1 handles are read as attribute records; kinds other
    // than 0, 1 and 4 have no name.
    case 0: return String("xml");
    case 4: return text(document_->GetNodeName(node_));
    case 1: return text(document_->GetAttrName(reinterpret_cast<kQVeAttrRecord>(node_)));
    default: return String();
  }
}

String Node::getNodeValue() const {
  switch (getNodeType()) {
    case -1: return String();
    // Kind 0 answers a fixed version text and kind 1 its attribute value; every other valid kind
    // answers whatever GetText gives.
    case 0: return String("version=\"1.0\"");
    case 1: return text(document_->GetAttrValue(reinterpret_cast<kQVeAttrRecord>(node_)));
    default: return text(document_->GetText(node_));
  }
}

bool Node::hasChildNodes() const { return document_ != nullptr && document_->HasChildNodes(node_); }
bool Node::hasAttributes() const { return document_ != nullptr && document_->HasAttributes(node_); }
Document* Node::getOwnerDocument() const {
  // The owner is the Document registered by Document::initialize or by a copy.
  return document_ != nullptr ? static_cast<Document*>(document_->owner()) : nullptr;
}

NodeId Node::appendChild(const NodeId& child) {
  // The child's kind is read from the child's own document, which may differ from this one.
  if (!isAvailable() || child.node() == 0 || child.document() == nullptr) return invalidNodeId;
  const int32_t parentKind = getNodeType();
  const int32_t childKind = static_cast<int32_t>(child.document()->GetNodeType(child.node()));
  if (!canHaveChildNode(parentKind, childKind)) return invalidNodeId;
  // The child's content is copied; the child itself stays where it is.
  if (parentKind == 1) {
    // An attribute parent appends the child's value to its own value and answers the child handle;
    // no node is created.
    const String value = Node(child).getNodeValue();
    const kQVeResult r = document_->AppendAttrValue(reinterpret_cast<kQVeAttrRecord>(node_), value.getText(),
                                                    value.getLength());
    return r == kQVeCode::kOk ? child : invalidNodeId;
  }
  kQVeNode copy = 0;
  // A kind 8 child becomes a new text node in this document, made from its value; an empty value
  // is refused.
  if ((parentKind == 4 || parentKind == 5) && childKind == 8) {
    const String value = Node(child).getNodeValue();
    if (value.getLength() == 0) return invalidNodeId;
    copy = document_->CreateTextNode(value.getText(), value.getLength());
  } else if (parentKind == 4 || parentKind == 5) {
    if (childKind == 4 || childKind == 5) return invalidNodeId;  // elements are linked with insertNode
    // Other allowed kinds are copied from their skipped-text entry. The text starts after the
    // entry's leading index, whose size kQVeGetIndexSize takes from the first byte, and
    // kQVeGetIndex of the entry is passed along with it.
    const uint8_t* entry = child.document()->GetSkippedTextPtr(child.node());
    if (entry == nullptr) return invalidNodeId;
    copy = document_->CreateSkippedNode(static_cast<uint32_t>(childKind),
                                        reinterpret_cast<const char*>(entry + kQVeGetIndexSize(entry[0])),
                                        kQVeGetIndex(entry));
  } else {
    // Kind 0 takes no copies, and no node is ever of kind 40.
    return invalidNodeId;
  }
  if (copy == 0) return invalidNodeId;
  // The copy is inserted after the current last child.
  if (document_->InsertNode(node_, document_->GetLastChild(node_), copy) == 0) {
    // RecurseDelete may change the status, so the insert's status is saved and restored. This
    // leaves getStatus reporting why the insert failed.
    const kQVeResult why = document_->status();
    document_->RecurseDelete(copy);
    document_->setStatus(why);
    return invalidNodeId;
  }
  // Success answers the argument handle, not the copy made in this document.
  return child;
}

}  // namespace vyk::Xml::Dom
