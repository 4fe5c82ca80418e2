/*
 * Edits a document held either as compact read-only bytes or as linked records, and converts
 * between the two. Every public edit begins with editCheck, which clears status_ and refuses while
 * compact_ is set; SetWritable turns the compact bytes into records so that the edits can run. New
 * nodes are made unlinked, and InsertNode, AddElementChild and the copy routines link them; the
 * linked flag stops a node from being placed twice or freed while its parent still reaches it. An
 * element's attributes live in a byte block that is decoded into {name index, value entry} pairs,
 * changed, and encoded again. Texts and values are entries in chars_, and names are entries in the
 * name tables; records refer to both by offset.
 */
#include <cstring>
#include <utility>

#include "xml/doc_store.h"
#include "xml/mem_manager.h"
#include "xml/node_stack.h"

namespace {

// In the record form a handle is the record's address, so these two casts convert it either way.
kQVeNODE* rec(kQVeNode n) { return reinterpret_cast<kQVeNODE*>(n); }
kQVeNode handle(const kQVeNODE* r) { return reinterpret_cast<kQVeNode>(r); }

// The low four bits of a kind word hold the node kind. The bits above hold flags and, for an
// element, the name index from bit 8 upward. Both the compact and the editable element kinds
// count.
bool isElementKind(uint32_t k) { return (k & 0x0F) == kQVeKindElement || (k & 0x0F) == kQVeKindEditableElement; }

// A record whose first byte is 0x21 has one more byte before its name index.
const uint8_t* recordName(const uint8_t* a) { return a + (a[0] == 0x21 ? 2 : 1); }

}  // namespace

// Because status_ is reset here, the status_ seen after a public edit comes from that call alone.
bool kQVeDoc::editCheck() {
  status_ = 0;
  if (compact_) {
    status_ = kQVeCode::kCompactReadOnly;
    return false;
  }
  return true;
}

// Replaces an element's block with records for the given pairs.
kQVeResult kQVeDoc::encodeBlock(kQVeNODE* element, const int32_t (*pairs)[2], int32_t count) {
  // No pairs, including the null list that RemoveAttribute passes, frees the block and clears the
  // attributes flag.
  if (count <= 0) {
    kQVeMemFree(element->block);
    element->block = nullptr;
    element->blockLength = 0;
    element->kind &= ~uint32_t{kQVeFlagAttributes};
    return kQVeCode::kOk;
  }
  kQVeTable out;
  // The buffer gets 12 bytes a pair plus 2, so 3 pairs reserve 38 bytes. The zero written after
  // the records needs one byte past out.length.
  out.capacity = 12 * static_cast<uint32_t>(count) + 2;
  out.bytes = static_cast<uint8_t*>(kQVeMemAlloc(out.capacity));
  if (out.bytes == nullptr) return kQVeCode::kNoMemory;
  // Any failure of writeBlock is reported as kNoMemory. The old block is still in place at this
  // point.
  if (writeBlock(pairs, count, out) != kQVeCode::kOk) {
    kQVeMemFree(out.bytes);
    return kQVeCode::kNoMemory;
  }
  out.bytes[out.length] = 0;
  // The old block is freed only once the new one is complete, so a failure above leaves the
  // element's attributes as they were.
  kQVeMemFree(element->block);
  element->block = out.bytes;
  element->blockLength = out.length;
  element->kind |= kQVeFlagAttributes;
  return kQVeCode::kOk;
}

// Walks the records from element->block with GetNextAttr. Each record yields its name index and
// value entry as one pair. A null block gives a count of 0. The pairs array must hold
// kQVeMaxAttributes rows, and a block with more records returns kTooManyAttrs.
kQVeResult kQVeDoc::decodeBlock(const kQVeNODE* element, int32_t (*pairs)[2], int32_t* count) const {
  *count = 0;
  for (const uint8_t* a = element->block; a != nullptr; a = GetNextAttr(a)) {
    if (*count >= kQVeMaxAttributes) return kQVeCode::kTooManyAttrs;
    const uint8_t* p = recordName(a);
    pairs[*count][0] = static_cast<int32_t>(kQVeGetIndex(p));
    // kQVeGetIndexSize on an index's first byte gives that index's width, so this steps past the
    // name index to the value entry.
    p += kQVeGetIndexSize(p[0]);
    pairs[*count][1] = static_cast<int32_t>(kQVeGetIndex(p));
    ++*count;
  }
  return kQVeCode::kOk;
}

// Interns each name and saves each value as a text entry, then encodes the pairs in one pass. With
// cutNames, a name longer than kQVeMaxAttributeName is cut and status_ carries kLimitReached as a
// warning, not a failure. A null or empty list clears the block.
kQVeResult kQVeDoc::buildBlock(kQVeNODE* element, const kQVeAttrList* attributes, bool cutNames) {
  const int32_t n = attributes != nullptr ? attributes->Length() : 0;
  if (n > kQVeMaxAttributes) return kQVeCode::kTooManyAttrs;
  int32_t pairs[kQVeMaxAttributes][2];
  int32_t i = 0;
  for (kQVeAttr* a = n > 0 ? attributes->first : nullptr; a != nullptr; a = a->next, ++i) {
    uint32_t length = a->nameLength;
    if (cutNames && length > kQVeMaxAttributeName) {
      length = kQVeMaxAttributeName;
      status_ = kQVeCode::kLimitReached;
    }
    // Called with false for attribute names, as CreateElement calls it with true for element
    // names. A negative index means memory ran out.
    const int32_t index = lookNins(false, a->name, length);
    if (index < 0) return kQVeCode::kNoMemory;
    // Name indices may be at most 65534. SetWritable reads an element's name index from two bytes.
    if (index > 65534) return kQVeCode::kAttrNamesFull;
    uint32_t value = 0;
    const kQVeResult r = saveText(a->value, static_cast<uint32_t>(a->valueLength), &value);
    if (r != kQVeCode::kOk) return r;
    pairs[i][0] = index;
    pairs[i][1] = static_cast<int32_t>(value);
  }
  return encodeBlock(element, pairs, n);
}

// Makes an unlinked element whose name is cut to kQVeMaxElementName, with its attributes and an
// optional single text child. A null or zero-length text adds no child.
kQVeNode kQVeDoc::CreateElement(const char* name, const kQVeAttrList* attributes, const char* text,
                                uint32_t textLength) {
  if (!editCheck()) return 0;
  if (name == nullptr) return reportErrorNull(kQVeCode::kBadArgument);
  // strnlen stops at the limit plus one, which is enough to tell that a name is too long without
  // scanning all of it.
  uint32_t length = static_cast<uint32_t>(strnlen(name, kQVeMaxElementName + 1));
  if (length > kQVeMaxElementName) {
    length = kQVeMaxElementName;
    status_ = kQVeCode::kLimitReached;
  }
  if (attributes != nullptr && attributes->Length() > kQVeMaxAttributes) {
    return reportErrorNull(kQVeCode::kTooManyAttrs);
  }
  const int32_t index = lookNins(true, name, length);
  if (index < 0) return reportErrorNull(kQVeCode::kNoMemory);
  if (index > 65534) return reportErrorNull(kQVeCode::kElementNamesFull);
  // The kind word holds the editable element kind in its low bits and the name index from bit 8.
  // For example, index 3 gives the kind plus 0x300.
  kQVeNODE* e = newRecord(kQVeKindEditableElement | (static_cast<uint32_t>(index) << 8));
  if (e == nullptr) return reportErrorNull(kQVeCode::kNoMemory);
  // buildBlock may set a warning of its own, and CreateTextNode resets status_ through editCheck.
  // The name-cut warning is saved so that it survives unless a later status replaces it.
  const kQVeResult saved = status_;
  kQVeResult r = buildBlock(e, attributes, true);
  if (r == kQVeCode::kOk && text != nullptr) {
    const kQVeNode t = CreateTextNode(text, textLength);
    // CreateTextNode reports its failure through status_, which becomes the element's failure
    // code.
    if (t == 0) {
      r = status_;
    } else {
      e->firstChild = rec(t);
      e->kind |= kQVeFlagChildren;
      // Marking the text as linked keeps InsertNode and RecurseDelete from treating it as a free
      // node.
      rec(t)->linked = true;
    }
  }
  // A failure happens before any text child is attached, so freeing the record and its block is
  // enough.
  if (r != kQVeCode::kOk) {
    deleteNode(handle(e));
    return reportErrorNull(r);
  }
  if (status_ == 0) status_ = saved;
  return handle(e);
}

// Appends the new element as the parent's last child. Finding the tail walks every existing
// sibling.
kQVeNode kQVeDoc::AddElementChild(kQVeNode parent, const char* name, const kQVeAttrList* attributes,
                                  const char* text, uint32_t textLength) {
  if (!editCheck()) return 0;
  if (parent == 0 || name == nullptr) return reportErrorNull(kQVeCode::kBadArgument);
  // A child of a text or markup node would never be written.
  if (!canHaveChildren(parent)) return reportErrorNull(kQVeCode::kWrongNodeKind);
  const kQVeNode e = CreateElement(name, attributes, text, textLength);
  if (e == 0) return 0;
  // The new element is linked from here on, so InsertNode refuses to place it again and
  // RecurseDelete refuses to free it.
  rec(e)->linked = true;
  kQVeNODE* p = rec(parent);
  if (p->firstChild == nullptr) {
    p->firstChild = rec(e);
    p->kind |= kQVeFlagChildren;
  } else {
    kQVeNODE* last = p->firstChild;
    while (last->nextSibling != nullptr) last = last->nextSibling;
    last->nextSibling = rec(e);
    // kQVeFlagSibling follows nextSibling and kQVeFlagChildren follows firstChild. Every link
    // change in this file sets or clears the matching flag.
    last->kind |= kQVeFlagSibling;
  }
  return e;
}

// Empty text is refused. The bytes become a chars_ entry and the record keeps only its offset.
kQVeNode kQVeDoc::CreateTextNode(const char* text, uint32_t length) {
  if (!editCheck()) return 0;
  if (text == nullptr || length == 0) return reportErrorNull(kQVeCode::kBadArgument);
  uint32_t entry = 0;
  const kQVeResult r = saveText(text, length, &entry);
  if (r != kQVeCode::kOk) return reportErrorNull(r);
  kQVeNODE* t = newRecord(kQVeKindText);
  if (t == nullptr) return reportErrorNull(kQVeCode::kNoMemory);
  t->text = entry;
  return handle(t);
}

// Only CDATA, PI and comment kinds are accepted. Unlike a text node, content may be empty: a null
// text with length 0 is stored as an empty entry.
kQVeNode kQVeDoc::CreateSkippedNode(uint32_t kind, const char* text, uint32_t length) {
  if (!editCheck()) return 0;
  if (kind != kQVeKindCdata && kind != kQVeKindPi && kind != kQVeKindComment) {
    return reportErrorNull(kQVeCode::kWrongNodeKind);
  }
  if (text == nullptr && length > 0) return reportErrorNull(kQVeCode::kBadArgument);
  uint32_t entry = 0;
  const kQVeResult r = saveText(text != nullptr ? text : "", length, &entry);
  if (r != kQVeCode::kOk) return reportErrorNull(r);
  kQVeNODE* n = newRecord(kind);
  if (n == nullptr) return reportErrorNull(kQVeCode::kNoMemory);
  n->text = entry;
  return handle(n);
}

// The value grows in place when it is the character table's last entry;
// otherwise the element's attribute is set to the longer value, as
// SetAttrValue does, which may rebuild the element's block.
kQVeResult kQVeDoc::AppendAttrValue(kQVeAttrRecord attr, const char* text, uint32_t length) {
  // On refusal, status_ already holds kCompactReadOnly from editCheck.
  if (!editCheck()) return status_;
  if (attr == nullptr || (text == nullptr && length > 0)) return reportError(kQVeCode::kBadArgument);
  if ((attr[0] & 0x0F) != kQVeKindAttribute) return reportError(kQVeCode::kWrongNodeKind);
  const uint8_t* p = recordName(attr);
  p += kQVeGetIndexSize(p[0]);
  // old is the value's offset in chars_. An entry there is a length index, the bytes, then a zero.
  const uint32_t old = kQVeGetIndex(p);
  const uint32_t oldLength = textLength(old);
  if (length == 0) return kQVeCode::kOk;
  // The sum is taken in 64 bits so that a value near the limit cannot wrap past the check.
  if (uint64_t{oldLength} + length > kQVeMaxVarindex) return reportError(kQVeCode::kLimitReached);
  // The entry is the table's last when its length index, bytes and zero end exactly at
  // chars_.length. For example, old 100, an index of 1 byte and oldLength 5 give 100 + 1 + 5 + 1 =
  // 107, which must equal chars_.length.
  if (old + kQVeGetIndexSize(chars_.bytes[old]) + oldLength + 1 == chars_.length) {
    // The text given may lie in the table that grows.
    const auto* base = reinterpret_cast<const char*>(chars_.bytes);
    // grow can move chars_.bytes, so a text lying inside the table is remembered by its offset and
    // rebased afterwards.
    const bool inside = text >= base && text < base + chars_.length;
    const size_t offset = inside ? static_cast<size_t>(text - base) : 0;
    if (grow(chars_, length + 16) != kQVeCode::kOk) return reportError(kQVeCode::kNoMemory);
    if (inside) text = reinterpret_cast<const char*>(chars_.bytes) + offset;
    const kQVeResult r = appendText(old, text, length);
    return r == kQVeCode::kOk ? r : reportError(r);
  }
  // The element whose block holds the record.
  kQVeNODE* owner = nullptr;
  // Searches depth-first from root_, with the path on the heap, for the element whose block
  // contains the record's address, and stops at the first match.
  kQVeWordStack stack;
  if (!stack.push(handle(root_))) return reportError(kQVeCode::kNoMemory);
  while (owner == nullptr && !stack.empty()) {
    kQVeNODE* n = rec(stack.pop());
    if (n->block != nullptr && attr >= n->block && attr < n->block + n->blockLength) owner = n;
    for (kQVeNODE* c = n->firstChild; c != nullptr; c = c->nextSibling) {
      if (!stack.push(handle(c))) return reportError(kQVeCode::kNoMemory);
    }
  }
  // A record that lies in no block reachable from root_, for example one belonging to an element
  // not yet inserted, gives kNodeNotFound.
  if (owner == nullptr) return reportError(kQVeCode::kNodeNotFound);
  // The old and new parts are joined in a temporary buffer and passed to SetAttrValue. That call
  // can rebuild the block, after which attr no longer points into it.
  auto* value = static_cast<char*>(kQVeMemAlloc(oldLength + length));
  if (value == nullptr) return reportError(kQVeCode::kNoMemory);
  std::memcpy(value, textAt(old), oldLength);
  std::memcpy(value + oldLength, text, length);
  const kQVeResult r = SetAttrValue(handle(owner), GetAttrName(attr), value, oldLength + length);
  kQVeMemFree(value);
  return r;
}

// A text that fits in the old entry is written over it. The whole old entry is zeroed first, so
// for a 10-byte value replaced by 4 bytes the 6 bytes left over stay zero. A longer text gets a
// new entry, and the old entry stays unused in chars_.
kQVeResult kQVeDoc::SetText(kQVeNode node, const char* text, int32_t length) {
  if (!editCheck()) return status_;
  if (node == 0 || text == nullptr || length <= 0) return reportError(kQVeCode::kBadArgument);
  if (GetNodeType(node) != kQVeKindText) return reportError(kQVeCode::kWrongNodeKind);
  kQVeNODE* t = rec(node);
  const uint32_t n = static_cast<uint32_t>(length);
  const uint32_t old = textLength(t->text);
  if (n <= old) {
    uint8_t* e = chars_.bytes + t->text;
    const uint32_t oldSize = kQVeGetIndexSize(e[0]);
    std::memset(e, 0, oldSize + old + 1);
    const uint32_t size = kQVeWriteIndex(e, n);
    std::memcpy(e + size, text, n);
    e[size + n] = 0;
    return kQVeCode::kOk;
  }
  uint32_t entry = 0;
  const kQVeResult r = saveText(text, n, &entry);
  if (r != kQVeCode::kOk) return r;
  t->text = entry;
  return kQVeCode::kOk;
}

// Decodes the pairs and looks the name up. A known name whose new value fits is overwritten in
// place, leaving the block unchanged. Otherwise the value becomes a new entry and the pairs are
// encoded again, with a new name added after the existing ones.
kQVeResult kQVeDoc::SetAttrValue(kQVeNode element, const char* name, const char* value, uint32_t length) {
  if (!editCheck()) return status_;
  if (element == 0 || name == nullptr || value == nullptr) return reportError(kQVeCode::kBadArgument);
  if (!isElementKind(GetNodeType(element))) return reportError(kQVeCode::kWrongNodeKind);
  kQVeNODE* e = rec(element);
  // The block size limit is checked before anything else, so it applies even when the value would
  // be overwritten in place.
  if (e->blockLength + 1 > 246) return reportError(kQVeCode::kLimitReached);
  // The array has one row more than decodeBlock fills, leaving room for a new attribute.
  int32_t pairs[kQVeMaxAttributes + 1][2];
  int32_t count = 0;
  kQVeResult r = decodeBlock(e, pairs, &count);
  if (r != kQVeCode::kOk) return reportError(r);
  int32_t at = -1;
  for (int32_t i = 0; i < count; ++i) {
    // A pair's first number is a byte offset into attributeNames_, where each name ends with a
    // zero.
    if (std::strcmp(reinterpret_cast<const char*>(attributeNames_.bytes + pairs[i][0]), name) == 0) {
      at = i;
      break;
    }
  }
  if (at >= 0) {
    const uint32_t entry = static_cast<uint32_t>(pairs[at][1]);
    const uint32_t old = textLength(entry);
    if (length <= old) {
      // Written over the old value in place.
      uint8_t* p = chars_.bytes + entry;
      std::memset(p, 0, kQVeGetIndexSize(p[0]) + old + 1);
      const uint32_t size = kQVeWriteIndex(p, length);
      if (length > 0) std::memcpy(p + size, value, length);
      p[size + length] = 0;
      return kQVeCode::kOk;
    }
  } else {
    if (count >= kQVeMaxAttributes) return reportError(kQVeCode::kTooManyAttrs);
    const int32_t index = lookNins(false, name, static_cast<uint32_t>(std::strlen(name)));
    if (index < 0) return reportError(kQVeCode::kNoMemory);
    if (index > 65534) return reportError(kQVeCode::kAttrNamesFull);
    at = count++;
    pairs[at][0] = index;
  }
  // A longer value goes into a new entry, and the old entry stays in chars_ unused.
  uint32_t entry = 0;
  r = saveText(value, length, &entry);
  if (r != kQVeCode::kOk) return r;
  pairs[at][1] = static_cast<int32_t>(entry);
  r = encodeBlock(e, pairs, count);
  return r == kQVeCode::kOk ? r : reportError(r);
}

// Drops every pair whose name matches. A non-element is accepted without change, and when no name
// matches the block is left untouched. Removing the last pair clears the block and its flag.
kQVeResult kQVeDoc::RemoveAttribute(kQVeNode element, const char* name) {
  if (!editCheck()) return status_;
  if (element == 0 || name == nullptr) return reportError(kQVeCode::kBadArgument);
  if (!isElementKind(GetNodeType(element))) return kQVeCode::kOk;
  kQVeNODE* e = rec(element);
  int32_t pairs[kQVeMaxAttributes][2];
  int32_t count = 0;
  kQVeResult r = decodeBlock(e, pairs, &count);
  if (r != kQVeCode::kOk) return reportError(r);
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(reinterpret_cast<const char*>(attributeNames_.bytes + pairs[i][0]), name) == 0) continue;
    pairs[kept][0] = pairs[i][0];
    pairs[kept][1] = pairs[i][1];
    ++kept;
  }
  if (kept == count) return kQVeCode::kOk;
  r = encodeBlock(e, pairs, kept);
  return r == kQVeCode::kOk ? r : reportError(r);
}

// Removes all attributes of an element. Any other node kind is accepted without change.
kQVeResult kQVeDoc::RemoveAttribute(kQVeNode element) {
  if (!editCheck()) return status_;
  if (element == 0) return reportError(kQVeCode::kBadArgument);
  if (!isElementKind(GetNodeType(element))) return kQVeCode::kOk;
  return encodeBlock(rec(element), nullptr, 0);
}

// Replaces the whole attribute set. Names are not cut here (cutNames is false), so an over-long
// name is interned at full length.
kQVeResult kQVeDoc::SetAttributeList(kQVeNode element, const kQVeAttrList* attributes) {
  if (!editCheck()) return status_;
  if (element == 0) return reportError(kQVeCode::kBadArgument);
  if (!isElementKind(GetNodeType(element))) return reportError(kQVeCode::kWrongNodeKind);
  const kQVeResult r = buildBlock(rec(element), attributes, false);
  return r == kQVeCode::kOk ? r : reportError(r);
}

// Only the document node and elements can hold children.
bool kQVeDoc::canHaveChildren(kQVeNode node) const {
  const uint32_t t = GetNodeType(node);
  return t == kQVeKindDocument || isElementKind(t);
}

// Whether node lies in the subtree below top (top itself included).
bool kQVeDoc::inSubtree(kQVeNode top, kQVeNode node, bool* found) {
  *found = false;
  kQVeWordStack stack;
  if (!stack.push(top)) return false;
  while (!stack.empty()) {
    const kQVeNODE* n = rec(stack.pop());
    if (handle(n) == node) {
      *found = true;
      return true;
    }
    for (const kQVeNODE* c = n->firstChild; c != nullptr; c = c->nextSibling) {
      if (!stack.push(handle(c))) return false;
    }
  }
  return true;
}

// With an empty parent, node becomes the first child whatever reference is. With reference 0, node
// goes in front of the children; otherwise it goes right after reference. The inserted node is
// returned.
kQVeNode kQVeDoc::InsertNode(kQVeNode parent, kQVeNode reference, kQVeNode node) {
  if (!editCheck()) return 0;
  if (parent == 0 || node == 0) return reportErrorNull(kQVeCode::kBadArgument);
  // The document node itself can never be inserted.
  if (!canHaveChildren(parent) || rec(node) == root_) return reportErrorNull(kQVeCode::kWrongNodeKind);
  kQVeNODE* p = rec(parent);
  kQVeNODE* n = rec(node);
  // A node has one place: one linked already, or one holding the parent,
  // would make the tree share or loop.
  if (n->linked) return reportErrorNull(kQVeCode::kBadArgument);
  bool loop = false;
  // Checks whether parent lies inside node's subtree; that includes parent being node itself.
  if (!inSubtree(node, parent, &loop)) return reportErrorNull(kQVeCode::kNoMemory);
  if (loop) return reportErrorNull(kQVeCode::kBadArgument);
  if (p->firstChild == nullptr) {
    p->firstChild = n;
    p->kind |= kQVeFlagChildren;
  } else if (reference == 0) {
    n->nextSibling = p->firstChild;
    n->kind |= kQVeFlagSibling;
    p->firstChild = n;
  } else {
    kQVeNODE* c = p->firstChild;
    while (c != nullptr && handle(c) != reference) c = c->nextSibling;
    // A reference that is not a child of parent leaves everything unchanged.
    if (c == nullptr) return reportErrorNull(kQVeCode::kNodeNotFound);
    n->nextSibling = c->nextSibling;
    if (n->nextSibling != nullptr) n->kind |= kQVeFlagSibling;
    c->nextSibling = n;
    c->kind |= kQVeFlagSibling;
  }
  n->linked = true;
  return node;
}

// Unlinks child from parent's list without freeing it. Clearing linked lets the node be inserted
// again or passed to RecurseDelete.
kQVeNode kQVeDoc::RemoveChild(kQVeNode child, kQVeNode parent) {
  if (!editCheck()) return 0;
  if (child == 0 || parent == 0) return reportErrorNull(kQVeCode::kBadArgument);
  kQVeNODE* p = rec(parent);
  kQVeNODE* previous = nullptr;
  kQVeNODE* c = p->firstChild;
  while (c != nullptr && handle(c) != child) {
    previous = c;
    c = c->nextSibling;
  }
  if (c == nullptr) return reportErrorNull(kQVeCode::kNodeNotFound);
  if (previous == nullptr) {
    p->firstChild = c->nextSibling;
    if (p->firstChild == nullptr) p->kind &= ~uint32_t{kQVeFlagChildren};
  } else {
    previous->nextSibling = c->nextSibling;
    if (previous->nextSibling == nullptr) previous->kind &= ~uint32_t{kQVeFlagSibling};
  }
  c->nextSibling = nullptr;
  c->kind &= ~uint32_t{kQVeFlagSibling};
  c->linked = false;
  return child;
}

// Copies an element or text node with its subtree (elements and text only)
// from another document; the walk keeps its path on the heap.
kQVeNODE* kQVeDoc::copySubtree(kQVeDoc* other, kQVeNode otherNode) {
  auto copyOne = [this, other](kQVeNode n) -> kQVeNODE* {
    const uint32_t t = other->GetNodeType(n);
    if (t == kQVeKindText) {
      const uint8_t* p = other->GetTextPtr(n);
      const uint32_t len = kQVeGetIndex(p);
      if (len == 0) return nullptr;
      return rec(CreateTextNode(reinterpret_cast<const char*>(p + kQVeGetIndexSize(p[0])), len));
    }
    // CreateElement takes its attributes as a kQVeAttrList, so each source attribute is copied
    // into one.
    kQVeAttrList attrs;
    if (attrs.Initialize() != kQVeCode::kOk) {
      status_ = kQVeCode::kNoMemory;
      return nullptr;
    }
    for (kQVeAttrRecord a = other->GetFirstAttr(n); a != nullptr; a = other->GetNextAttr(a)) {
      kQVeAttr* r = attrs.getAttrObject();
      const char* name = other->GetAttrName(a);
      // v points at the value entry: a length index followed by the bytes.
      const uint8_t* v = other->GetAttrValuePtr(a);
      if (r == nullptr || r->setName(name, static_cast<uint32_t>(std::strlen(name))) != 0 ||
          r->setValue(reinterpret_cast<const char*>(v + kQVeGetIndexSize(v[0])), kQVeGetIndex(v)) != 0) {
        if (r != nullptr) kQVeAttrFree(r);
        attrs.Destroy();
        status_ = kQVeCode::kNoMemory;
        return nullptr;
      }
      attrs.addAttribute(r);
    }
    kQVeNODE* e = rec(CreateElement(other->GetNodeName(n), &attrs, nullptr, 0));
    attrs.Destroy();
    return e;
  };
  auto copyable = [other](kQVeNode n) {
    const uint32_t t = other->GetNodeType(n);
    return t == kQVeKindText || isElementKind(t);
  };
  if (!copyable(otherNode)) {
    status_ = kQVeCode::kWrongNodeKind;
    return nullptr;
  }
  kQVeNODE* top = copyOne(otherNode);
  if (top == nullptr) return nullptr;
  // Pairs of {source node, copy} whose children are still to be copied.
  kQVeWordStack stack;
  // Each pair is pushed source first, then copy. It must be popped in the reverse order, as the
  // next two lines do.
  bool ok = stack.push(otherNode) && stack.push(handle(top));
  while (ok && !stack.empty()) {
    kQVeNODE* copy = rec(stack.pop());
    const kQVeNode source = stack.pop();
    kQVeNODE* last = nullptr;
    for (kQVeNode c = other->GetChild(source); ok && c != 0; c = other->GetSibling(c)) {
      if (!copyable(c)) continue;
      kQVeNODE* cc = copyOne(c);
      if (cc == nullptr) {
        ok = false;
        break;
      }
      if (last == nullptr) {
        copy->firstChild = cc;
        copy->kind |= kQVeFlagChildren;
      } else {
        last->nextSibling = cc;
        last->kind |= kQVeFlagSibling;
      }
      cc->linked = true;
      last = cc;
      // Only nodes that have children are pushed. Because last follows the tail, the children are
      // linked in source order.
      if (other->GetChild(c) != 0) ok = stack.push(c) && stack.push(handle(cc));
    }
  }
  if (!ok) {
    const kQVeResult why = status_ != 0 ? status_ : kQVeCode::kNoMemory;
    // Every copied node is linked below top, so freeing top frees the whole partial copy.
    nonRecurseDelete(handle(top));
    status_ = why;
    return nullptr;
  }
  return top;
}

// Copies the source subtree and inserts it like InsertNode. On success it returns parent, not the
// copy. A failed insert frees the copy and reports the cause InsertNode left in status_.
kQVeNode kQVeDoc::ImportNode(kQVeNode parent, kQVeNode reference, kQVeDoc* other, kQVeNode otherNode) {
  if (!editCheck()) return 0;
  if (parent == 0 || other == nullptr || otherNode == 0) return reportErrorNull(kQVeCode::kBadArgument);
  kQVeNODE* copy = copySubtree(other, otherNode);
  if (copy == nullptr) return 0;
  if (InsertNode(parent, reference, handle(copy)) == 0) {
    const kQVeResult why = status_;
    nonRecurseDelete(handle(copy));
    return reportErrorNull(why);
  }
  return parent;
}

// Wraps this document's content in another document's tree. The copy of the other document's root
// becomes root_'s first child, and the former first child moves down inside the copy. The other
// document must not be compact. A compact document is handled by wrapCompact, which is why
// editCheck is not called here.
kQVeResult kQVeDoc::ImportParent(kQVeDoc* other, kQVeNode otherNode) {
  status_ = 0;
  if (other == nullptr || otherNode == 0) return reportError(kQVeCode::kBadArgument);
  if (other->compact_) return reportError(kQVeCode::kCompactReadOnly);
  if (compact_) {
    const kQVeResult r = wrapCompact(other);
    return r == kQVeCode::kOk ? r : reportError(r);
  }
  kQVeNODE* copy = copySubtree(other, other->GetRoot());
  if (copy == nullptr) return status_ != 0 ? status_ : reportError(kQVeCode::kNoMemory);
  kQVeNODE* former = root_->firstChild;
  root_->firstChild = copy;
  root_->kind |= kQVeFlagChildren;
  copy->linked = true;
  // The copy takes over the former first child's following siblings, so nodes after it stay
  // directly under root_.
  copy->nextSibling = former != nullptr ? former->nextSibling : nullptr;
  if (former != nullptr) {
    former->nextSibling = nullptr;
    // Under the copy's last child's last child, as far as those exist and
    // can hold it: below a text it would never be written.
    kQVeNODE* holder = copy;
    // Descends at most two levels along last children and stops at a non-element. For a copy a
    // holding b and c, where c holds d, holder goes from a to c to d, and the former first child
    // becomes d's first child.
    for (int depth = 0; depth < 2; ++depth) {
      kQVeNODE* c = holder->firstChild;
      if (c == nullptr) break;
      while (c->nextSibling != nullptr) c = c->nextSibling;
      if (!isElementKind(c->kind)) break;
      holder = c;
    }
    former->nextSibling = holder->firstChild;
    holder->firstChild = former;
    holder->kind |= kQVeFlagChildren;
  }
  return kQVeCode::kOk;
}

// Appends the other document's subtree (elements and text) in compact
// bytes under the document node; *last is the last node written.  The last
// element written keeps its attributes pending, so that a child can still
// be linked to it.
kQVeResult kQVeDoc::appendCopyOf(kQVeDoc* other, kQVeNode top, kQVeNode* last) {
  kQVeWordStack stack;  // pairs {node of the other document, our parent}
  kQVeNode pendingOwner = 0;
  *last = 0;
  if (!stack.push(top) || !stack.push(GetDocRoot())) return kQVeCode::kNoMemory;
  while (!stack.empty()) {
    const kQVeNode parent = stack.pop();
    const kQVeNode n = stack.pop();
    const uint32_t t = other->GetNodeType(n);
    if (t != kQVeKindText && !isElementKind(t)) continue;
    // A node outside the element whose attributes wait closes that element.
    if (pendingOwner != 0 && pendingOwner != parent && updateAttribute() != kQVeCode::kOk) return kQVeCode::kNoMemory;
    pendingOwner = 0;
    if (t == kQVeKindText) {
      const uint8_t* p = other->GetTextPtr(n);
      uint32_t entry = 0;
      const kQVeResult r = addTextNode(parent, reinterpret_cast<const char*>(p + kQVeGetIndexSize(p[0])),
                                       kQVeGetIndex(p), &entry);
      if (r != kQVeCode::kOk) return r;
      // The node just written is the one before the table's end.
      *last = structure_.length - 1 - kQVeIndexSizeOf(entry);
      continue;
    }
    kQVeAttrList attrs;
    if (attrs.Initialize() != kQVeCode::kOk) return kQVeCode::kNoMemory;
    bool ok = true;
    for (kQVeAttrRecord a = other->GetFirstAttr(n); ok && a != nullptr; a = other->GetNextAttr(a)) {
      kQVeAttr* r = attrs.getAttrObject();
      const char* name = other->GetAttrName(a);
      const uint8_t* v = other->GetAttrValuePtr(a);
      ok = r != nullptr && r->setName(name, static_cast<uint32_t>(std::strlen(name))) == 0 &&
           r->setValue(reinterpret_cast<const char*>(v + kQVeGetIndexSize(v[0])), kQVeGetIndex(v)) == 0;
      if (ok) {
        attrs.addAttribute(r);
      } else if (r != nullptr) {
        kQVeAttrFree(r);
      }
    }
    const char* name = other->GetNodeName(n);
    const kQVeNode e = ok ? addElement(parent, name, static_cast<uint32_t>(std::strlen(name)), &attrs) : 0;
    attrs.Destroy();
    // A failed attribute copy is reported as kNoMemory. A failed addElement reports status_ when
    // one is set.
    if (e == 0) return ok ? (status_ != 0 ? status_ : kQVeCode::kNoMemory) : kQVeCode::kNoMemory;
    *last = e;
    pendingOwner = e;
    // The children's pairs are reversed on the stack: the first comes off first.
    const uint32_t mark = stack.count;
    for (kQVeNode c = other->GetChild(n); c != 0; c = other->GetSibling(c)) {
      if (!stack.push(c) || !stack.push(e)) return kQVeCode::kNoMemory;
    }
    for (uint32_t i = mark, j = stack.count; i + 2 < j; i += 2, j -= 2) {
      std::swap(stack.items[i], stack.items[j - 2]);
      std::swap(stack.items[i + 1], stack.items[j - 1]);
    }
  }
  return *last != 0 ? kQVeCode::kOk : kQVeCode::kBadArgument;
}

// The compact counterpart of ImportParent. The other document's tree is written right after the
// first two bytes. The former document element's bytes are then appended as the child of the last
// node written, or as its sibling when that node is a text. A failure puts the former bytes back.
kQVeResult kQVeDoc::wrapCompact(kQVeDoc* other) {
  if (other->GetRoot() == 0 || structure_.bytes == nullptr) return kQVeCode::kBadArgument;
  const kQVeNode formerRoot = GetRoot();
  const uint32_t formerLength = structure_.length;
  // The former bytes, kept aside so that a failure can put them back.
  const uint32_t keep = formerLength - 2;
  auto* former = static_cast<uint8_t*>(kQVeMemAlloc(keep));
  if (former == nullptr) return kQVeCode::kNoMemory;
  std::memcpy(former, structure_.bytes + 2, keep);
  std::memset(structure_.bytes + 2, 0, keep);
  structure_.length = 2;
  pendingCount_ = 0;
  // Offsets noted earlier refer to the bytes just set aside.
  forgetLastChildren();
  kQVeNode last = 0;
  kQVeResult r = appendCopyOf(other, other->GetRoot(), &last);
  if (r == kQVeCode::kOk && formerRoot != 0) {
    // The former document element follows as the last node's child, or as
    // its next sibling when that is a text.  Compact links are relative,
    // so its bytes move as they are.
    const uint32_t from = static_cast<uint32_t>(formerRoot) - 2;
    const uint32_t size = keep - from;
    // A text gets its sibling flag and one more byte before the former root's bytes.
    if ((structure_.bytes[last] & 0x0F) == kQVeKindElement) {
      r = linkChild(last);
    } else if (grow(structure_, 2) == kQVeCode::kOk) {
      structure_.bytes[last] |= kQVeFlagSibling;
      structure_.bytes[structure_.length++] = 1;
    } else {
      r = kQVeCode::kNoMemory;
    }
    if (r == kQVeCode::kOk && grow(structure_, size) != kQVeCode::kOk) r = kQVeCode::kNoMemory;
    if (r == kQVeCode::kOk) {
      std::memcpy(structure_.bytes + structure_.length, former + from, size);
      structure_.length += size;
    }
  } else if (r == kQVeCode::kOk) {
    // With no former root, only the last element's pending attributes still need closing.
    r = updateAttribute();
  }
  if (r != kQVeCode::kOk) {
    // Put the former structure back; the new names and texts stay unused.
    std::memset(structure_.bytes + 2, 0, structure_.length - 2);
    std::memcpy(structure_.bytes + 2, former, keep);
    structure_.length = formerLength;
    pendingCount_ = 0;
  }
  kQVeMemFree(former);
  forgetLastChildren();  // the offsets noted belonged to the rebuilt bytes
  return r;
}

// Frees one record and its attribute block. It never touches children, siblings or the parent's
// links.
void kQVeDoc::deleteNode(kQVeNode node) {
  if (node == 0) return;
  kQVeNODE* r = rec(node);
  kQVeMemFree(r->block);
  kQVeMemFree(r);
}

// For example, with top holding b and c, and b holding d, the chain b, c becomes b, d, c. b, d and
// c are freed in turn, then top. top's own siblings are never touched.
void kQVeDoc::nonRecurseDelete(kQVeNode node) {
  if (node == 0) return;
  kQVeNODE* top = rec(node);
  // Children are spliced in front of their parent's following siblings, so
  // the subtree is freed as one flat chain: no recursion, no memory needed.
  kQVeNODE* n = top->firstChild;
  top->firstChild = nullptr;
  while (n != nullptr) {
    if (n->firstChild != nullptr) {
      kQVeNODE* child = n->firstChild;
      n->firstChild = nullptr;
      kQVeNODE* tail = child;
      while (tail->nextSibling != nullptr) tail = tail->nextSibling;
      tail->nextSibling = n->nextSibling;
      n->nextSibling = child;
    }
    kQVeNODE* next = n->nextSibling;
    deleteNode(handle(n));
    n = next;
  }
  deleteNode(node);
}

// Frees node and every node along its nextSibling chain, each with its subtree. The document node
// and linked nodes are refused.
kQVeResult kQVeDoc::RecurseDelete(kQVeNode node) {
  if (!editCheck()) return status_;
  if (node == 0) return kQVeCode::kOk;
  if (rec(node) == root_) return reportError(kQVeCode::kWrongNodeKind);
  // A linked node would stay reachable from its parent after it is freed.
  if (rec(node)->linked) return reportError(kQVeCode::kBadArgument);
  kQVeNODE* n = rec(node);
  while (n != nullptr) {
    kQVeNODE* next = n->nextSibling;
    nonRecurseDelete(handle(n));
    n = next;
  }
  return kQVeCode::kOk;
}

// Returns 0 with status_ 0 when the document is already writable. Otherwise each compact node gets
// a record: elements take their name index and a copy of their attribute records, and other kinds
// take their text index. Records are linked level by level through a stack of {compact node,
// record} pairs. On failure every record is freed and the document stays compact.
kQVeNode kQVeDoc::SetWritable() {
  status_ = 0;
  if (!compact_) return 0;
  kQVeNODE* root = newRecord(kQVeRootKindWord);
  if (root == nullptr) return reportErrorNull(kQVeCode::kNoMemory);
  auto convert = [this](kQVeNode n) -> kQVeNODE* {
    const uint8_t k = structure_.bytes[n];
    kQVeNODE* r = newRecord(k);
    if (r == nullptr) return nullptr;
    // Links are made below; entity and markup kinds keep their other bits.
    r->kind = k & ~uint32_t{kQVeFlagSibling};
    if ((k & 0x0F) == kQVeKindElement) {
      r->kind = (k & ~uint32_t{kQVeFlagChildren | kQVeFlagSibling | kQVeFlagAttributes}) |
                ((uint32_t{structure_.bytes[n + 1]} << 8 | structure_.bytes[n + 2]) << 8);
      kQVeAttrRecord first = GetFirstAttr(n);
      if (first != nullptr) {
        // end moves past each record's value index, so the copied length spans every record. The
        // copy gets a trailing zero, as encodeBlock writes one.
        const uint8_t* end = first;
        for (kQVeAttrRecord a = first; a != nullptr; a = GetNextAttr(a)) {
          const uint8_t* p = recordName(a);
          p += kQVeGetIndexSize(p[0]);
          end = p + kQVeGetIndexSize(p[0]);
        }
        const uint32_t length = static_cast<uint32_t>(end - first);
        r->block = static_cast<uint8_t*>(kQVeMemAlloc(length + 1));
        if (r->block == nullptr) {
          kQVeMemFree(r);
          return nullptr;
        }
        std::memcpy(r->block, first, length);
        r->block[length] = 0;
        r->blockLength = length;
        r->kind |= kQVeFlagAttributes;
      }
    } else {
      // Other kinds keep the entry index that follows the kind byte.
      r->text = kQVeGetIndex(structure_.bytes + n + 1);
    }
    return r;
  };
  bool ok = true;
  const kQVeNode top = GetRoot();
  kQVeWordStack stack;  // pairs {compact node, its record}
  if (top != 0) {
    kQVeNODE* r = convert(top);
    ok = r != nullptr;
    if (ok) {
      root->firstChild = r;
      root->kind |= kQVeFlagChildren;
      r->linked = true;
      ok = stack.push(top) && stack.push(handle(r));
    }
  }
  while (ok && !stack.empty()) {
    kQVeNODE* parent = rec(stack.pop());
    const kQVeNode source = stack.pop();
    kQVeNODE* last = nullptr;
    for (kQVeNode c = GetChild(source); ok && c != 0; c = GetSibling(c)) {
      kQVeNODE* r = convert(c);
      if (r == nullptr) {
        ok = false;
        break;
      }
      if (last == nullptr) {
        parent->firstChild = r;
        parent->kind |= kQVeFlagChildren;
      } else {
        last->nextSibling = r;
        last->kind |= kQVeFlagSibling;
      }
      r->linked = true;
      last = r;
      if (GetChild(c) != 0) ok = stack.push(c) && stack.push(handle(r));
    }
  }
  if (!ok) {
    // Every record built is linked below root, so this frees them all.
    nonRecurseDelete(handle(root));
    return reportErrorNull(kQVeCode::kNoMemory);
  }
  // Only the structure bytes go. chars_ and attributeNames_ stay, since the records refer to their
  // entries by offset.
  kQVeMemFree(structure_.bytes);
  structure_ = kQVeTable{};
  compact_ = false;
  root_ = root;
  return handle(root);
}
