// The XML engine's document, kQVeDoc: names and texts in byte tables, and
// the tree either as compact bytes appended in document order (built from
// text, read-only) or as linked records (made and edited through the
// public document interface).  Node handles are structure-table offsets in
// the compact form and record addresses in the editable form.
#pragma once

#include <cstdint>

#include "xml/attr_list.h"
#include "xml/byte_ops.h"
#include "xml/node_stack.h"
#include "xml/result_codes.h"

using kQVeNode = uintptr_t;
using kQVeAttrRecord = const uint8_t*;

// Node kinds (low four bits) and flags.
enum : uint32_t {
  kQVeKindDocument = 0,
  kQVeKindAttribute = 1,
  kQVeKindEntity = 2,
  kQVeKindElement = 4,
  kQVeKindEditableElement = 5,
  kQVeKindCdata = 7,
  kQVeKindText = 8,
  kQVeKindDoctype = 15,
  kQVeKindPi = 23,
  kQVeKindComment = 31,
  kQVeFlagChildren = 0x10,
  kQVeFlagSibling = 0x20,
  kQVeFlagAttributes = 0x40,
  kQVeFlagEntityOther = 0x10,
  kQVeFlagEntityChar = 0x40,
  kQVeRootKindWord = 16,
};

constexpr uint32_t kQVeMaxVarindex = 16777215;
constexpr int32_t kQVeMaxAttributes = 128;
constexpr uint32_t kQVeMaxElementName = 1024;
constexpr uint32_t kQVeMaxAttributeName = 128;

// Variable-length index.
uint32_t kQVeGetIndex(const uint8_t* bytes);
uint32_t kQVeGetIndexSize(uint8_t firstByte);
uint32_t kQVeIndexSizeOf(uint32_t value);
uint32_t kQVeWriteIndex(uint8_t* out, uint32_t value);

// An editable node.  Element records keep their attribute records in an
// owned block (records, then a zero byte) whose length is kept wide: 128
// records can pass what one length byte could count.
// A record keeps no last child, so appending a child through the editing
// entries walks the parent's children: n children of one parent take
// n*n/2 steps.  That is fine for the small status documents and lists
// edited here; documents built from text (the compact form) find the last
// child in constant time (kQVeDoc::lastChildren_) and build in linear time.
struct kQVeNODE {
  uint32_t kind = 0;          // bits 0-7 kind and flags, 8-31 element-name index
  uint32_t text = 0;          // character-table offset of a text (built-in entity: its number)
  uint8_t* block = nullptr;   // element: attribute records and a zero byte
  uint32_t blockLength = 0;   // bytes of records in block
  bool linked = false;        // some node's child: not to be linked or freed on its own
  kQVeNODE* firstChild = nullptr;
  kQVeNODE* nextSibling = nullptr;
};

// The link keeps the name's full length: the table's length byte holds only
// its low 8 bits.
struct kQVeNameLink {
  int32_t index;
  uint32_t length;
  kQVeNameLink* next;
};

struct kQVeNameTable {
  static constexpr int32_t kBuckets = 211;
  static int32_t hash(const char* name, uint32_t length);
  void Destroy();
  kQVeNameLink* buckets[kBuckets] = {};
  // Names found or added lately, by a cheap key (slot): a document uses a
  // few names over and over, and these skip the hash.
  static constexpr uint32_t kRecent = 16;
  static uint32_t slot(const char* name, uint32_t length) {
    if (length == 0) return 0;
    return (length ^ static_cast<uint8_t>(name[0]) ^ (uint32_t{static_cast<uint8_t>(name[length - 1])} << 1)) &
           (kRecent - 1);
  }
  struct Recent {
    int32_t index = -1;  // none
    uint32_t length = 0;
  };
  Recent recent[kRecent];
};

// An attribute as the store takes it when appending: its name and value.
struct kQVeAttrSpan {
  const char* name;
  uint32_t nameLength;
  const char* value;
  uint32_t valueLength;
};

struct kQVeTable {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;
};

class kQVeDoc;

struct kQVeNodeItem {
  kQVeNode node;
  kQVeNodeItem* next;
  kQVeNodeItem* previous;
};

struct kQVeNodeList {
  kQVeResult Initialize(kQVeDoc* doc);
  kQVeResult Initialize(const kQVeNodeList& other);
  kQVeNode InsertFirst(kQVeNode node);
  kQVeNode InsertLast(kQVeNode node);
  kQVeNode Item(uint32_t index) const;
  kQVeNode RemoveItem(kQVeNode node);
  kQVeNode FindItem(const char* name) const;
  void Destroy();

  kQVeDoc* doc = nullptr;
  kQVeNodeItem* first = nullptr;
  kQVeNodeItem* last = nullptr;
  uint32_t count = 0;
};

class kQVeDoc {
 public:
  kQVeDoc() = default;
  ~kQVeDoc() = default;
  kQVeDoc(const kQVeDoc&) = delete;
  kQVeDoc& operator=(const kQVeDoc&) = delete;

  // Set-up.
  kQVeResult Initialize(bool editable);
  kQVeResult Initialize(const kQVeDoc& other);
  kQVeResult init();
  kQVeResult initCommon();
  kQVeResult Destroy();
  uint32_t GetStructSize() const { return structure_.length; }
  uint32_t GetCharTableSize() const { return chars_.length; }
  uint32_t GetElementTableSize() const { return elementNames_.length; }
  uint32_t GetAttributeTableSize() const { return attributeNames_.length; }
  const kQVeTable& structureTable() const { return structure_; }
  const kQVeTable& charTable() const { return chars_; }
  const kQVeTable& elementNameTable() const { return elementNames_; }
  const kQVeTable& attributeNameTable() const { return attributeNames_; }
  bool isCompact() const { return compact_; }
  kQVeResult status() const { return status_; }
  // The front-end handle that owns this document, when one has been set.
  void* owner() const { return owner_; }
  void setOwner(void* owner) { owner_ = owner; }
  void setStatus(kQVeResult code) { status_ = code; }

  // Navigation, both forms.
  kQVeNode GetDocRoot() const;
  kQVeNode GetRoot() const;
  kQVeNode GetChild(kQVeNode node) const;
  kQVeNode GetSibling(kQVeNode node) const;
  kQVeNode GetLastChild(kQVeNode node) const;
  bool HasChildNodes(kQVeNode node) const { return GetChild(node) != 0; }
  kQVeNode GetParent(kQVeNode node);
  uint32_t GetNodeType(kQVeNode node) const;
  const char* GetNodeName(kQVeNode node) const;
  const char* GetText(kQVeNode node) const;
  const char* GetSkippedText(kQVeNode node) const;
  const uint8_t* GetTextPtr(kQVeNode node) const;
  const uint8_t* GetSkippedTextPtr(kQVeNode node) const;
  kQVeNode GetXMLMeta() const;
  kQVeResult GetEntityType(kQVeNode node) const;
  const char* GetEntity(kQVeNode node) const;
  bool HasAttributes(kQVeNode node) const;
  kQVeAttrRecord GetFirstAttr(kQVeNode node) const;
  kQVeAttrRecord GetNextAttr(kQVeAttrRecord attr) const;
  const char* GetAttrName(kQVeAttrRecord attr) const;
  const char* GetAttrValue(kQVeAttrRecord attr) const;
  const uint8_t* GetAttrValuePtr(kQVeAttrRecord attr) const;
  const char* GetAttribute(kQVeNode node, const char* name) const;
  kQVeNodeList* GetAttributes(kQVeNode node);
  kQVeNodeList* GetChildNodes(kQVeNode node);
  kQVeNodeList* GetElementsByTagName(kQVeNode node, const char* name);
  kQVeResult GetElementsByTagName2(kQVeNode node, const char* name, uint32_t length, kQVeNodeList** list);
  // Length of a stored text (entry at a character-table offset).
  uint32_t textLength(uint32_t entry) const;
  // Entity kind (0-4 built-in, 5 other, 6 character) in either form.
  int32_t entityKindOf(kQVeNode node) const;
  const char* entityTextOf(kQVeNode node) const;

  // Appending in document order (compact form).
  kQVeNode addElement(kQVeNode parent, const char* name, uint32_t length, const kQVeAttrList* attributes);
  kQVeResult addTextNode(kQVeNode parent, const char* text, uint32_t length, uint32_t* entry);
  // The same, attributes as spans, for a builder that keeps the last child
  // of each open element itself: *last is the parent's (0: none yet) and
  // becomes the new node.  A null last is looked up, as above.
  kQVeNode addElement(kQVeNode parent, kQVeNode* last, const char* name, uint32_t length,
                      const kQVeAttrSpan* attributes, int32_t count);
  kQVeResult addTextNode(kQVeNode parent, kQVeNode* last, const char* text, uint32_t length, uint32_t* entry);
  kQVeResult addSkippedNode(kQVeNode parent, kQVeNode* last, const char* text, uint32_t length, uint32_t kind,
                            int32_t entityKind, uint32_t* entry);
  kQVeResult appendText(uint32_t entry, const char* text, uint32_t length);
  kQVeResult truncateText(uint32_t entry, uint32_t length);
  kQVeResult addSkippedNode(kQVeNode parent, const char* text, uint32_t length, uint32_t kind, int32_t entityKind,
                            uint32_t* entry);
  kQVeResult addSkippedNode(const char* text, uint32_t length, uint32_t kind, uint32_t* entry);
  // Writes the last element's attributes, when they still wait for its
  // first child or its end.
  kQVeResult updateAttribute() { return pendingCount_ < 1 ? kQVeCode::kOk : writePending(); }
  kQVeResult saveText(const char* text, uint32_t length, uint32_t* entry);
  kQVeResult storeIndex(uint32_t value, kQVeTable& table);

  // Editing (editable form).
  kQVeNode CreateElement(const char* name, const kQVeAttrList* attributes, const char* text, uint32_t textLength);
  kQVeNode AddElementChild(kQVeNode parent, const char* name, const kQVeAttrList* attributes, const char* text,
                           uint32_t textLength);
  kQVeNode CreateTextNode(const char* text, uint32_t length);
  // A detached CDATA section, processing instruction or comment holding the
  // text as the builder stores it.
  kQVeNode CreateSkippedNode(uint32_t kind, const char* text, uint32_t length);
  // Appends to an attribute's value.
  kQVeResult AppendAttrValue(kQVeAttrRecord attr, const char* text, uint32_t length);
  kQVeResult SetText(kQVeNode node, const char* text, int32_t length);
  kQVeResult SetAttrValue(kQVeNode element, const char* name, const char* value, uint32_t length);
  kQVeResult AddAttr(kQVeNode element, const char* name, const char* value, uint32_t length) {
    return SetAttrValue(element, name, value, length);
  }
  kQVeResult RemoveAttribute(kQVeNode element, const char* name);
  kQVeResult RemoveAttribute(kQVeNode element);
  kQVeResult SetAttributeList(kQVeNode element, const kQVeAttrList* attributes);
  kQVeNode InsertNode(kQVeNode parent, kQVeNode reference, kQVeNode node);
  kQVeNode RemoveChild(kQVeNode child, kQVeNode parent);
  kQVeNode ImportNode(kQVeNode parent, kQVeNode reference, kQVeDoc* other, kQVeNode otherNode);
  kQVeResult ImportParent(kQVeDoc* other, kQVeNode otherNode);
  kQVeResult RecurseDelete(kQVeNode node);
  void deleteNode(kQVeNode node);
  void nonRecurseDelete(kQVeNode node);
  kQVeNode SetWritable();

 private:
  kQVeResult reportError(kQVeResult code) {
    status_ = code;
    return code;
  }
  kQVeNode reportErrorNull(kQVeResult code) {
    status_ = code;
    return 0;
  }
  // Room for `more` bytes behind the table's length; nearly always there.
  kQVeResult grow(kQVeTable& table, uint32_t more) {
    return uint64_t{table.length} + more < table.capacity ? kQVeCode::kOk : growTable(table, more);
  }
  kQVeResult growTable(kQVeTable& table, uint32_t more);
  kQVeResult writePending();
  kQVeResult saveTextGrowing(const char* text, uint32_t length, uint32_t* entry);
  // The name's offset in its table, added when new; -1 when out of memory.
  // A name met lately is answered here, the rest by findName.
  int32_t lookNins(bool elementTable, const char* name, uint32_t length) {
    const kQVeNameTable* index = elementTable ? elementIndex_ : attributeIndex_;
    const uint8_t* bytes = elementTable ? elementNames_.bytes : attributeNames_.bytes;
    if (index != nullptr && bytes != nullptr) {
      const kQVeNameTable::Recent& r = index->recent[kQVeNameTable::slot(name, length)];
      if (r.index >= 0 && r.length == length && kQVeBytes::same(bytes + r.index, name, length)) {
        return r.index;
      }
    }
    return findName(elementTable, name, length);
  }
  int32_t findName(bool elementTable, const char* name, uint32_t length);
  const char* textAt(uint32_t entry) const;
  uint8_t kindByte(kQVeNode node) const;
  kQVeResult linkChild(kQVeNode parent);
  kQVeResult linkChild(kQVeNode parent, const kQVeNode* last);
  kQVeNode lastChildOf(kQVeNode parent);
  void noteLastChild(kQVeNode parent);
  void forgetLastChildren();
  kQVeResult writeBlock(const int32_t (*pairs)[2], int32_t count, kQVeTable& out);
  kQVeResult buildBlock(kQVeNODE* element, const kQVeAttrList* attributes, bool cutNames);
  kQVeResult decodeBlock(const kQVeNODE* element, int32_t (*pairs)[2], int32_t* count) const;
  kQVeResult encodeBlock(kQVeNODE* element, const int32_t (*pairs)[2], int32_t count);
  kQVeNODE* copySubtree(kQVeDoc* other, kQVeNode otherNode);
  kQVeResult wrapCompact(kQVeDoc* other);
  kQVeResult appendCopyOf(kQVeDoc* other, kQVeNode top, kQVeNode* last);
  kQVeNODE* newRecord(uint32_t kind);
  bool editCheck();
  bool canHaveChildren(kQVeNode node) const;
  bool inSubtree(kQVeNode top, kQVeNode node, bool* found);

  int32_t borrowedTables_ = 0;
  kQVeTable structure_;
  kQVeTable chars_;
  kQVeTable elementNames_;
  kQVeTable attributeNames_;
  kQVeResult status_ = 0;
  bool compact_ = true;
  int32_t pending_[kQVeMaxAttributes][2] = {};
  int32_t pendingCount_ = 0;
  uint32_t pendingBlockSize_ = 0;  // bytes the pending records take
  int32_t lastAttributeBlock_ = 0;
  kQVeNameTable* attributeIndex_ = nullptr;
  kQVeNameTable* elementIndex_ = nullptr;
  kQVeNODE* root_ = nullptr;
  void* owner_ = nullptr;
  kQVeWordStack lastChildren_;  // compact building: {open element, its last child} pairs
};
