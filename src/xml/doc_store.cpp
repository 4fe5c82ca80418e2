/*
 * Stores an XML document as byte tables and answers navigation queries over them. In the compact
 * form a node is a byte offset into structure_: offset 0 means no node, offset 1 is the document,
 * and records are appended in document order. Each element record holds a name offset, a
 * big-endian distance to its next sibling and, once it has children, a varindex distance to its
 * first child followed by its attribute block. Text, attribute values and skipped content live in
 * chars_ as length-prefixed, NUL-terminated entries, and names are interned once in their own
 * tables. In the editable form a node is the address of a kQVeNODE record, and every getter
 * branches on compact_. The add methods need each parent's children appended after it in order;
 * they keep an element's attributes in pending_ until a link writes them, and use lastChildren_ to
 * find the previous sibling to patch.
 */
#include "xml/doc_store.h"

#include <cstring>

#include "xml/mem_manager.h"
#include "xml/node_stack.h"

namespace {

// Initial byte capacities of the tables made by init and initCommon; each table grows from there
// on demand.
constexpr uint32_t kStructureInitial = 5240;
constexpr uint32_t kCharsInitial = 5240;
constexpr uint32_t kNamesInitial = 2024;

// Allocates a zero-filled table of capacity bytes with length 0; on failure bytes stays null and
// kNoMemory is returned, which initCommon uses to unwind everything.
kQVeResult makeTable(kQVeTable& t, uint32_t capacity) {
  t.bytes = static_cast<uint8_t*>(kQVeMemAlloc(capacity));
  if (t.bytes == nullptr) return kQVeCode::kNoMemory;
  std::memset(t.bytes, 0, capacity);
  t.length = 0;
  t.capacity = capacity;
  return kQVeCode::kOk;
}

// Frees the bytes and resets every field to its default, so a later freeTable or makeTable starts
// from an empty table.
void freeTable(kQVeTable& t) {
  kQVeMemFree(t.bytes);
  t = kQVeTable{};
}

// Most significant byte first, so an element's sibling distance of 47 at offset 3 is stored as 00
// 00 00 2F and read back by readBE32.
void writeBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t readBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// In the editable form a node handle is the address of its kQVeNODE record; these two convert
// between the handle and the pointer.
kQVeNODE* rec(kQVeNode n) { return reinterpret_cast<kQVeNODE*>(n); }
kQVeNode handle(const kQVeNODE* r) { return reinterpret_cast<kQVeNode>(r); }

// Only the low four bits name the kind; the high bits of a kind byte carry flags such as
// kQVeFlagChildren and kQVeFlagSibling.
bool isElementKind(uint32_t k) { return (k & 0x0F) == kQVeKindElement || (k & 0x0F) == kQVeKindEditableElement; }

// Where an attribute record's name varindex starts.
const uint8_t* recordName(kQVeAttrRecord a) { return a + (a[0] == 0x21 ? 2 : 1); }

}  // namespace

// Decodes a varindex. A first byte below 240 is the value itself; 240 is followed by a 16-bit
// big-endian value, 241 or 244 by a 24-bit one, and 255 stands for 0. For example, the bytes 240
// 01 2C give 300.
uint32_t kQVeGetIndex(const uint8_t* p) {
  switch (p[0]) {
    case 240: return (uint32_t{p[1]} << 8) | p[2];
    case 241:
    case 244: return (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    case 255: return 0;
    default: return p[0] < 240 ? p[0] : 1;  // never written: read as 1
  }
}

// Gives the size in bytes of the varindex whose lead byte is b, matching the forms kQVeGetIndex
// reads; any other lead byte, 255 included, takes one byte.
uint32_t kQVeGetIndexSize(uint8_t b) {
  if (b == 240) return 3;
  if (b == 241 || b == 244) return 4;
  return 1;
}

// Gives the size kQVeWriteIndex will use for v, so a block can be sized before it is written: 239
// takes 1 byte, 240 through 65535 take 3, and 65536 takes 4.
uint32_t kQVeIndexSizeOf(uint32_t v) { return v < 240 ? 1 : (v <= 65535 ? 3 : 4); }

// Writes v in the shortest form and returns the number of bytes used; the caller must have room
// for 4 bytes at out.
uint32_t kQVeWriteIndex(uint8_t* out, uint32_t v) {
  if (v < 240) {
    out[0] = static_cast<uint8_t>(v);
    return 1;
  }
  if (v <= 65535) {
    out[0] = 240;
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
    return 3;
  }
  out[0] = 241;
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
  return 4;
}

// Every name of every element and attribute comes through here: one
// division per name, not one per byte.
int32_t kQVeNameTable::hash(const char* name, uint32_t length) {
  // FNV-1a over the name's bytes, reduced modulo kBuckets, so equal names always land in the same
  // bucket chain.
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) h = (h ^ static_cast<uint8_t>(name[i])) * 16777619u;
  return static_cast<int32_t>(h % kBuckets);
}

// Clears the recent-name cache and frees every link in every bucket chain, leaving each head null.
// The name bytes themselves sit in the document's tables and are freed there.
void kQVeNameTable::Destroy() {
  for (Recent& r : recent) r = Recent{};
  for (auto*& head : buckets) {
    while (head != nullptr) {
      kQVeNameLink* next = head->next;
      kQVeMemFree(head);
      head = next;
    }
  }
}

// ---------------------------------------------------------------------------
// Set-up.

kQVeResult kQVeDoc::Initialize(bool editable) {
  // Releases any previous tables and nodes first, so Initialize can be called on a document
  // already in use.
  Destroy();
  compact_ = true;
  status_ = 0;
  // A non-editable document is left with no tables at all; the compact tables come from init.
  if (!editable) return kQVeCode::kOk;
  // The editable form starts from a root record: GetDocRoot returns it, and its first child is the
  // top element.
  root_ = newRecord(kQVeRootKindWord);
  if (root_ == nullptr) return reportError(kQVeCode::kNoMemory);
  compact_ = false;
  const kQVeResult r = initCommon();
  // On failure the document returns to the compact, root-less state, so a later Destroy does not
  // walk a half-made tree.
  if (r != kQVeCode::kOk) {
    kQVeMemFree(root_);
    root_ = nullptr;
    compact_ = true;
  }
  return r;
}

// Copying is refused, and the document is left as it was.
kQVeResult kQVeDoc::Initialize(const kQVeDoc&) { return kQVeCode::kCopyNotSupported; }

// Prepares the compact form: a structure table that starts with two fixed bytes, plus the name and
// text tables from initCommon.
kQVeResult kQVeDoc::init() {
  Destroy();
  compact_ = true;
  status_ = 0;
  if (makeTable(structure_, kStructureInitial) != kQVeCode::kOk) return reportError(kQVeCode::kNoMemory);
  // Byte 0 is a dummy, so that handle 0 can mean "no node". Byte 1 is the document node, already
  // marked as having children. The first real record starts at offset 2, which is where GetRoot
  // and GetXMLMeta look.
  structure_.bytes[0] = 0;
  structure_.bytes[1] = kQVeFlagChildren;
  structure_.length = 2;
  const kQVeResult r = initCommon();
  if (r != kQVeCode::kOk) freeTable(structure_);
  return r;
}

// Creates both name indexes and the element-name, text and attribute-name tables. If any one of
// them fails, all of them are released, so none is left half set.
kQVeResult kQVeDoc::initCommon() {
  elementIndex_ = kQVeNew<kQVeNameTable>();
  attributeIndex_ = kQVeNew<kQVeNameTable>();
  if (elementIndex_ == nullptr || attributeIndex_ == nullptr || makeTable(elementNames_, kNamesInitial) != 0 ||
      makeTable(chars_, kCharsInitial) != 0 || makeTable(attributeNames_, kNamesInitial) != 0) {
    kQVeDelete(elementIndex_);
    kQVeDelete(attributeIndex_);
    elementIndex_ = attributeIndex_ = nullptr;
    freeTable(elementNames_);
    freeTable(chars_);
    freeTable(attributeNames_);
    return reportError(kQVeCode::kNoMemory);
  }
  return kQVeCode::kOk;
}

// Releases everything that Initialize or init made. Each pointer is reset after it is freed, so a
// later Initialize or init starts from nothing.
kQVeResult kQVeDoc::Destroy() {
  if (elementIndex_ != nullptr) elementIndex_->Destroy();
  if (attributeIndex_ != nullptr) attributeIndex_->Destroy();
  kQVeDelete(elementIndex_);
  kQVeDelete(attributeIndex_);
  elementIndex_ = attributeIndex_ = nullptr;
  // A non-zero borrowedTables_ means the four tables belong elsewhere, so they are not freed here.
  if (borrowedTables_ == 0) {
    freeTable(structure_);
    freeTable(chars_);
    freeTable(elementNames_);
    freeTable(attributeNames_);
  }
  // The editable tree is freed from its root by nonRecurseDelete.
  if (root_ != nullptr) {
    nonRecurseDelete(handle(root_));
    root_ = nullptr;
  }
  // Pending attributes and cached last children refer to the old content, so both are dropped.
  pendingCount_ = 0;
  forgetLastChildren();
  return kQVeCode::kOk;
}

// Ensures room for more bytes past length, keeping length strictly below capacity so at least one
// spare byte remains. A request above INT32_MAX / 2 fails before any allocation.
// kQVeMemIncreaseBuf gets the needed size and reports the new capacity through its pointer
// argument.
[[gnu::noinline]] kQVeResult kQVeDoc::growTable(kQVeTable& t, uint32_t more) {
  const uint64_t needed = uint64_t{t.length} + more;
  if (needed < t.capacity) return kQVeCode::kOk;
  if (needed > INT32_MAX / 2) return kQVeCode::kNoMemory;
  int32_t capacity = static_cast<int32_t>(t.capacity);
  void* fresh = kQVeMemIncreaseBuf(t.bytes, static_cast<int32_t>(needed), &capacity);
  // On failure the old table stays as it was.
  if (fresh == nullptr) return kQVeCode::kNoMemory;
  t.bytes = static_cast<uint8_t*>(fresh);
  t.capacity = static_cast<uint32_t>(capacity);
  return kQVeCode::kOk;
}

// Allocates an editable record and sets its kind word; returns null when the allocation fails.
kQVeNODE* kQVeDoc::newRecord(uint32_t kind) {
  kQVeNODE* r = kQVeNew<kQVeNODE>();
  if (r != nullptr) r->kind = kind;
  return r;
}

// Interns name in the element or attribute name table and returns the offset of its first
// character there. Returns -1 when the index or table is missing or memory runs out. A known name
// returns its existing offset. A new name is appended as a length byte, the bytes and a NUL, then
// linked at the head of its bucket. For example, "item" appended at length 10 fills bytes 10 to 15
// and returns 11. In both cases the name's recent slot is set to the result.
[[gnu::noinline]] int32_t kQVeDoc::findName(bool elementTable, const char* name, uint32_t length) {
  kQVeTable& t = elementTable ? elementNames_ : attributeNames_;
  kQVeNameTable* index = elementTable ? elementIndex_ : attributeIndex_;
  if (index == nullptr || t.bytes == nullptr) return -1;
  kQVeNameTable::Recent& recent = index->recent[kQVeNameTable::slot(name, length)];
  const int32_t h = kQVeNameTable::hash(name, length);
  for (kQVeNameLink* l = index->buckets[h]; l != nullptr; l = l->next) {
    if (l->length == length && kQVeBytes::same(t.bytes + l->index, name, length)) {
      recent = {l->index, l->length};
      return l->index;
    }
  }
  // Asks for room for the length byte, the name and its NUL, with spare bytes beyond that.
  if (grow(t, length + 5) != kQVeCode::kOk) return -1;
  auto* link = static_cast<kQVeNameLink*>(kQVeMemAlloc(sizeof(kQVeNameLink)));
  if (link == nullptr) return -1;
  const uint32_t at = t.length;
  t.bytes[at] = static_cast<uint8_t>(length);
  kQVeBytes::copy(t.bytes + at + 1, name, length);
  t.bytes[at + 1 + length] = 0;
  t.length = at + length + 2;
  link->index = static_cast<int32_t>(at + 1);
  link->length = length;
  link->next = index->buckets[h];
  index->buckets[h] = link;
  recent = {link->index, link->length};
  return link->index;
}

// The appending entries below are the build's inner loop: their common
// paths are inlined into one another, the rare ones (growing a table, a new
// name, walking to a last child) stay out of line.
kQVeResult kQVeDoc::saveText(const char* text, uint32_t length, uint32_t* entry) {
  // Appends text to chars_ as a varindex length, the bytes and a NUL, and stores the entry's
  // offset in *entry. The fast path needs 10 bytes of slack beyond the text so the prefix and NUL
  // fit; anything else goes to saveTextGrowing. For example, 300 bytes at offset 50 take the
  // prefix 240 01 2C, the NUL lands at 353, and the table length becomes 354.
  const uint64_t at = chars_.length;
  if (chars_.bytes != nullptr && at + length + 10 < chars_.capacity && at + length + 5 <= kQVeMaxVarindex) {
    // Room without growing: nothing moves.
    uint8_t* out = chars_.bytes + at;
    const uint32_t n = kQVeWriteIndex(out, length);
    kQVeBytes::copy(out + n, text, length);
    out[n + length] = 0;
    chars_.length = static_cast<uint32_t>(at) + n + length + 1;
    *entry = static_cast<uint32_t>(at);
    return kQVeCode::kOk;
  }
  return saveTextGrowing(text, length, entry);
}

// Slow path: checks the kQVeMaxVarindex limit and the table, grows chars_, then appends exactly as
// saveText does.
[[gnu::noinline]] kQVeResult kQVeDoc::saveTextGrowing(const char* text, uint32_t length, uint32_t* entry) {
  const uint32_t at = chars_.length;
  if (uint64_t{at} + length + 5 > kQVeMaxVarindex) return reportError(kQVeCode::kLimitReached);
  if (chars_.bytes == nullptr) return reportError(kQVeCode::kBadArgument);
  // A text copied from this table (another node's) moves with it.
  const auto* base = reinterpret_cast<const char*>(chars_.bytes);
  const bool inside = text >= base && text < base + chars_.length;
  // The offset survives the reallocation where the pointer would not, and it is added to the new
  // base once grow succeeds.
  const size_t offset = inside ? static_cast<size_t>(text - base) : 0;
  if (grow(chars_, length + 10) != kQVeCode::kOk) return reportError(kQVeCode::kNoMemory);
  if (inside) text = reinterpret_cast<const char*>(chars_.bytes) + offset;
  uint32_t n = kQVeWriteIndex(chars_.bytes + at, length);
  kQVeBytes::copy(chars_.bytes + at + n, text, length);
  n += length;
  chars_.bytes[at + n] = 0;
  chars_.length = at + n + 1;
  *entry = at;
  return kQVeCode::kOk;
}

// Appends value as a varindex to t after asking grow for the 4 bytes it may take, plus one spare.
kQVeResult kQVeDoc::storeIndex(uint32_t value, kQVeTable& t) {
  if (grow(t, 5) != kQVeCode::kOk) return kQVeCode::kNoMemory;
  t.length += kQVeWriteIndex(t.bytes + t.length, value);
  return kQVeCode::kOk;
}

// Reads the length prefix of the chars_ entry at entry; nothing is checked, so entry must be a
// valid entry offset.
uint32_t kQVeDoc::textLength(uint32_t entry) const { return kQVeGetIndex(chars_.bytes + entry); }

// Skips the entry's length prefix and returns its NUL-terminated text; returns null for a missing
// table or an offset past the end.
const char* kQVeDoc::textAt(uint32_t entry) const {
  if (chars_.bytes == nullptr || entry >= chars_.length) return nullptr;
  return reinterpret_cast<const char*>(chars_.bytes + entry + kQVeGetIndexSize(chars_.bytes[entry]));
}

// ---------------------------------------------------------------------------
// Navigation.

uint8_t kQVeDoc::kindByte(kQVeNode node) const {
  // Returns 0 for a null node or a compact offset past the table. Otherwise it returns the
  // structure byte, or the low byte of the editable record's kind word.
  if (node == 0) return 0;
  if (compact_) return node < structure_.length ? structure_.bytes[node] : 0;
  return static_cast<uint8_t>(rec(node)->kind);
}

// In compact form the document is offset 1 once init has made the table, else 0; in editable form
// it is the root record's address.
kQVeNode kQVeDoc::GetDocRoot() const { return compact_ ? (structure_.bytes != nullptr ? 1 : 0) : handle(root_); }

// Editable form: the root record's first child. Compact form: walks the top-level records from
// offset 2, where each doctype, comment or processing instruction is only a kind byte and one
// varindex, and returns the first element. A record of any other kind, or reaching the end, gives
// 0.
kQVeNode kQVeDoc::GetRoot() const {
  if (!compact_) return root_ != nullptr ? handle(root_->firstChild) : 0;
  if (structure_.bytes == nullptr) return 0;
  uint32_t at = 2;
  while (at < structure_.length) {
    const uint8_t k = structure_.bytes[at];
    if (k == kQVeKindDoctype || k == kQVeKindComment || k == kQVeKindPi) {
      at += 1 + kQVeGetIndexSize(structure_.bytes[at + 1]);
      continue;
    }
    return (k & 0x0F) == kQVeKindElement ? at : 0;
  }
  return 0;
}

// In compact form the document's child is GetRoot's answer. An element with kQVeFlagChildren keeps
// at node+7 a varindex distance counted from node+7 itself. For example, a distance of 10 puts the
// first child at node+17, past the one-byte distance and a nine-byte attribute block. Any other
// node has no child.
kQVeNode kQVeDoc::GetChild(kQVeNode node) const {
  if (node == 0) return 0;
  if (!compact_) return handle(rec(node)->firstChild);
  const uint8_t k = kindByte(node);
  if (node == 1) return GetRoot();
  if ((k & 0x0F) != kQVeKindElement || (k & kQVeFlagChildren) == 0) return 0;
  return node + 7 + kQVeGetIndex(structure_.bytes + node + 7);
}

// Returns 0 unless the sibling flag is set. An element finds its sibling through the big-endian
// distance at node+3, counted from node+3. A leaf record is a kind byte, a varindex and a one-byte
// marker, so its sibling follows directly. For example, an element at 100 storing 47 has its
// sibling at 150, and a text node at 200 with a one-byte index has it at 203.
kQVeNode kQVeDoc::GetSibling(kQVeNode node) const {
  if (node == 0) return 0;
  if (!compact_) return handle(rec(node)->nextSibling);
  const uint8_t k = kindByte(node);
  if (node == 1 || (k & kQVeFlagSibling) == 0) return 0;
  if ((k & 0x0F) == kQVeKindElement) return node + 3 + readBE32(structure_.bytes + node + 3);
  return node + 1 + kQVeGetIndexSize(structure_.bytes[node + 1]) + 1;
}

// Walks the whole sibling chain from the first child, so the cost grows with the number of
// children; lastChildOf avoids this walk while appending.
kQVeNode kQVeDoc::GetLastChild(kQVeNode node) const {
  kQVeNode c = GetChild(node);
  if (c == 0) return 0;
  for (kQVeNode s = GetSibling(c); s != 0; s = GetSibling(s)) c = s;
  return c;
}

// Neither form stores parents, so this searches depth-first from the top element with an explicit
// stack. Only children that have children of their own are pushed, and the first node whose child
// list holds node is returned. The top element gives 0 with no error, and a node outside its
// subtree, such as a top-level comment, ends in kNodeNotFound. status_ is cleared first.
kQVeNode kQVeDoc::GetParent(kQVeNode node) {
  status_ = 0;
  if (node == 0) return reportErrorNull(kQVeCode::kBadArgument);
  const kQVeNode top = GetRoot();
  if (node == top) return 0;
  kQVeWordStack stack;
  if (top != 0 && !stack.push(top)) return reportErrorNull(kQVeCode::kNoMemory);
  while (!stack.empty()) {
    const kQVeNode p = stack.pop();
    for (kQVeNode c = GetChild(p); c != 0; c = GetSibling(c)) {
      if (c == node) return p;
      if (GetChild(c) != 0 && !stack.push(c)) return reportErrorNull(kQVeCode::kNoMemory);
    }
  }
  return reportErrorNull(kQVeCode::kNodeNotFound);
}

// Returns 0 for null, and kQVeKindDocument for the editable root. Otherwise it returns the low
// four bits of the kind byte, keeping bit 0x10 only for CDATA and doctype nodes.
uint32_t kQVeDoc::GetNodeType(kQVeNode node) const {
  if (node == 0) return 0;
  if (!compact_ && rec(node) == root_) return kQVeKindDocument;
  const uint8_t k = kindByte(node);
  const uint32_t low = k & 0x0F;
  if (low == kQVeKindCdata || low == kQVeKindDoctype) return low | (k & 0x10);
  return low;
}

// Elements answer with their interned name. The name offset comes from bytes 1 and 2 of a compact
// record, or from the kind word above its low 8 bits in an editable one. Text, CDATA and
// processing-instruction nodes answer with their content; comments and doctypes do so only in
// compact form.
const char* kQVeDoc::GetNodeName(kQVeNode node) const {
  if (node == 0) return nullptr;
  const uint32_t t = GetNodeType(node);
  if (t == kQVeKindElement || t == kQVeKindEditableElement) {
    const uint32_t index = compact_ ? (uint32_t{structure_.bytes[node + 1]} << 8) | structure_.bytes[node + 2]
                                    : rec(node)->kind >> 8;
    return reinterpret_cast<const char*>(elementNames_.bytes + index);
  }
  if (t == kQVeKindText) return GetText(node);
  if (t == kQVeKindCdata || t == kQVeKindPi) return GetSkippedText(node);
  if (compact_ && (t == kQVeKindComment || t == kQVeKindDoctype)) return GetSkippedText(node);
  return nullptr;
}

// Returns the text node's chars_ entry with its length prefix included. The offset is the varindex
// after the kind byte in compact form, or the record's text field in editable form; an offset past
// the table gives null.
const uint8_t* kQVeDoc::GetTextPtr(kQVeNode node) const {
  if (node == 0 || GetNodeType(node) != kQVeKindText) return nullptr;
  const uint32_t entry = compact_ ? kQVeGetIndex(structure_.bytes + node + 1) : rec(node)->text;
  return entry < chars_.length ? chars_.bytes + entry : nullptr;
}

const char* kQVeDoc::GetText(kQVeNode node) const {
  const uint8_t* p = GetTextPtr(node);
  return p != nullptr ? reinterpret_cast<const char*>(p + kQVeGetIndexSize(p[0])) : nullptr;
}

// Works as GetTextPtr does, but for CDATA, doctype, processing-instruction and comment nodes.
const uint8_t* kQVeDoc::GetSkippedTextPtr(kQVeNode node) const {
  const uint32_t t = GetNodeType(node);
  if (t != kQVeKindCdata && t != kQVeKindDoctype && t != kQVeKindPi && t != kQVeKindComment) return nullptr;
  const uint32_t entry = compact_ ? kQVeGetIndex(structure_.bytes + node + 1) : rec(node)->text;
  return entry < chars_.length ? chars_.bytes + entry : nullptr;
}

const char* kQVeDoc::GetSkippedText(kQVeNode node) const {
  const uint8_t* p = GetSkippedTextPtr(node);
  return p != nullptr ? reinterpret_cast<const char*>(p + kQVeGetIndexSize(p[0])) : nullptr;
}

// Compact form only: returns offset 2 when the first top-level record is a doctype, comment or
// processing instruction, else 0.
kQVeNode kQVeDoc::GetXMLMeta() const {
  if (!compact_ || structure_.length <= 2) return 0;
  const uint8_t k = structure_.bytes[2];
  return (k == kQVeKindDoctype || k == kQVeKindComment || k == kQVeKindPi) ? 2 : 0;
}

// Entities flagged kQVeFlagEntityOther report 5 and those flagged kQVeFlagEntityChar report 6;
// both keep their text in chars_. Any other entity returns the kind number 0 to 4 that
// addSkippedNode stored in place of a text offset.
int32_t kQVeDoc::entityKindOf(kQVeNode node) const {
  const uint8_t k = kindByte(node);
  if (k & kQVeFlagEntityOther) return 5;
  if (k & kQVeFlagEntityChar) return 6;
  return static_cast<int32_t>(compact_ ? kQVeGetIndex(structure_.bytes + node + 1) : rec(node)->text);
}

// Only kinds 5 and 6 have text, because for the others the stored varindex is a kind number, not a
// chars_ offset.
const char* kQVeDoc::entityTextOf(kQVeNode node) const {
  const int32_t kind = entityKindOf(node);
  if (kind != 5 && kind != 6) return nullptr;
  return textAt(compact_ ? kQVeGetIndex(structure_.bytes + node + 1) : rec(node)->text);
}

// Entities exist only in the compact form. The kind number is returned through the result type, so
// callers must tell it apart from the error codes.
kQVeResult kQVeDoc::GetEntityType(kQVeNode node) const {
  if (!compact_) return kQVeCode::kEntityOnEditable;
  if (node == 0 || GetNodeType(node) != kQVeKindEntity) return kQVeCode::kWrongNodeKind;
  return entityKindOf(node);
}

const char* kQVeDoc::GetEntity(kQVeNode node) const {
  if (!compact_ || node == 0 || GetNodeType(node) != kQVeKindEntity) return nullptr;
  return entityTextOf(node);
}

// Compact form tests kQVeFlagAttributes; editable form tests for a non-empty block.
bool kQVeDoc::HasAttributes(kQVeNode node) const {
  if (node == 0 || !isElementKind(GetNodeType(node))) return false;
  if (!compact_) return rec(node)->block != nullptr && rec(node)->blockLength > 0;
  return (kindByte(node) & kQVeFlagAttributes) != 0;
}

// In compact form the block follows the fixed 7 bytes and, when the element has children, the
// child-distance varindex after them.
kQVeAttrRecord kQVeDoc::GetFirstAttr(kQVeNode node) const {
  if (!HasAttributes(node)) return nullptr;
  if (!compact_) return rec(node)->block;
  uint32_t at = static_cast<uint32_t>(node) + 7;
  if (kindByte(node) & kQVeFlagChildren) at += kQVeGetIndexSize(structure_.bytes[at]);
  return structure_.bytes + at;
}

// A record is a tag byte (0x21 plus a count byte for the first of two or more, else 0x01), a name
// varindex and a value varindex. A next record exists only when the byte after the value is 0x01.
kQVeAttrRecord kQVeDoc::GetNextAttr(kQVeAttrRecord a) const {
  if (a == nullptr) return nullptr;
  const uint8_t* p = recordName(a);
  p += kQVeGetIndexSize(p[0]);
  p += kQVeGetIndexSize(p[0]);
  return (p[0] == 0x01) ? p : nullptr;
}

// The name varindex is an offset into attributeNames_, where interned names are NUL-terminated.
const char* kQVeDoc::GetAttrName(kQVeAttrRecord a) const {
  if (a == nullptr) return nullptr;
  return reinterpret_cast<const char*>(attributeNames_.bytes + kQVeGetIndex(recordName(a)));
}

// Returns the value's chars_ entry with its length prefix included.
const uint8_t* kQVeDoc::GetAttrValuePtr(kQVeAttrRecord a) const {
  if (a == nullptr) return nullptr;
  const uint8_t* p = recordName(a);
  p += kQVeGetIndexSize(p[0]);
  return chars_.bytes + kQVeGetIndex(p);
}

const char* kQVeDoc::GetAttrValue(kQVeAttrRecord a) const {
  const uint8_t* p = GetAttrValuePtr(a);
  return p != nullptr ? reinterpret_cast<const char*>(p + kQVeGetIndexSize(p[0])) : nullptr;
}

// Linear search by exact name, where the first match wins; null means there is no such attribute
// or no attributes at all.
const char* kQVeDoc::GetAttribute(kQVeNode node, const char* name) const {
  if (name == nullptr) return nullptr;
  for (kQVeAttrRecord a = GetFirstAttr(node); a != nullptr; a = GetNextAttr(a)) {
    if (std::strcmp(GetAttrName(a), name) == 0) return GetAttrValue(a);
  }
  return nullptr;
}

// Each attribute record pointer is stored in the new list as a node handle. If any insertion
// fails, the partial list is freed and null is returned.
kQVeNodeList* kQVeDoc::GetAttributes(kQVeNode node) {
  kQVeNodeList* list = kQVeNew<kQVeNodeList>();
  if (list == nullptr) return nullptr;
  list->Initialize(this);
  for (kQVeAttrRecord a = GetFirstAttr(node); a != nullptr; a = GetNextAttr(a)) {
    if (list->InsertLast(reinterpret_cast<kQVeNode>(a)) == 0) {
      list->Destroy();
      kQVeDelete(list);
      return nullptr;
    }
  }
  return list;
}

// Lists the children in sibling order in a new list; if any insertion fails, the partial list is
// freed and null is returned.
kQVeNodeList* kQVeDoc::GetChildNodes(kQVeNode node) {
  kQVeNodeList* list = kQVeNew<kQVeNodeList>();
  if (list == nullptr) return nullptr;
  list->Initialize(this);
  for (kQVeNode c = GetChild(node); c != 0; c = GetSibling(c)) {
    if (list->InsertLast(c) == 0) {
      list->Destroy();
      kQVeDelete(list);
      return nullptr;
    }
  }
  return list;
}

// Rejects a null node, a null name and an empty name, then returns GetElementsByTagName2's list or
// null.
kQVeNodeList* kQVeDoc::GetElementsByTagName(kQVeNode node, const char* name) {
  if (node == 0 || name == nullptr) return nullptr;
  kQVeNodeList* list = nullptr;
  const uint32_t length = static_cast<uint32_t>(std::strlen(name));
  if (length == 0) return nullptr;
  return GetElementsByTagName2(node, name, length, &list) == kQVeCode::kOk ? list : nullptr;
}

// Collects into a new list every element in node's subtree, node included, whose name matches byte
// for byte, or every element when name is "*". *out is cleared first, so it is null on every
// failure.
kQVeResult kQVeDoc::GetElementsByTagName2(kQVeNode node, const char* name, uint32_t length, kQVeNodeList** out) {
  if (out != nullptr) *out = nullptr;
  if (node == 0 || name == nullptr || length == 0 || out == nullptr) return kQVeCode::kBadArgument;
  kQVeNodeList* list = kQVeNew<kQVeNodeList>();
  if (list == nullptr) return kQVeCode::kNoMemory;
  list->Initialize(this);
  const bool all = length == 1 && name[0] == '*';
  // Depth-first in document order: a node, then its children, then its
  // following siblings (only the given node's own siblings are not walked).
  kQVeWordStack stack;
  bool ok = stack.push(node);
  while (ok && !stack.empty()) {
    const kQVeNode n = stack.pop();
    if (n != node) {
      // The sibling is pushed before the child, so the child pops first.
      const kQVeNode s = GetSibling(n);
      if (s != 0) ok = stack.push(s);
    }
    if (ok && isElementKind(GetNodeType(n))) {
      const char* nm = GetNodeName(n);
      if (all || (std::strlen(nm) == length && std::memcmp(nm, name, length) == 0)) ok = list->InsertLast(n) != 0;
    }
    const kQVeNode c = GetChild(n);
    if (ok && c != 0) ok = stack.push(c);
  }
  if (!ok) {
    list->Destroy();
    kQVeDelete(list);
    return kQVeCode::kNoMemory;
  }
  *out = list;
  return kQVeCode::kOk;
}

// ---------------------------------------------------------------------------
// Node lists.

kQVeResult kQVeNodeList::Initialize(kQVeDoc* d) {
  // Binds the list to d, whose GetNodeName FindItem uses, and empties it without freeing any
  // items.
  doc = d;
  first = last = nullptr;
  count = 0;
  return kQVeCode::kCopyNotSupported;
}

// Copying is not supported: the list is only emptied, and its doc stays as it was.
kQVeResult kQVeNodeList::Initialize(const kQVeNodeList&) {
  first = last = nullptr;
  count = 0;
  return kQVeCode::kCopyNotSupported;
}

// Returns the node, or 0 when the item cannot be allocated, in which case the list is unchanged.
kQVeNode kQVeNodeList::InsertFirst(kQVeNode node) {
  auto* item = static_cast<kQVeNodeItem*>(kQVeMemAlloc(sizeof(kQVeNodeItem)));
  if (item == nullptr) return 0;
  *item = {node, first, nullptr};
  if (first != nullptr) first->previous = item;
  first = item;
  if (last == nullptr) last = item;
  ++count;
  return node;
}

// Returns the node, or 0 when the item cannot be allocated, in which case the list is unchanged.
kQVeNode kQVeNodeList::InsertLast(kQVeNode node) {
  auto* item = static_cast<kQVeNodeItem*>(kQVeMemAlloc(sizeof(kQVeNodeItem)));
  if (item == nullptr) return 0;
  *item = {node, nullptr, last};
  if (last != nullptr) last->next = item;
  last = item;
  if (first == nullptr) first = item;
  ++count;
  return node;
}

// Walks from the head, so the cost grows with index; an index out of range gives 0.
kQVeNode kQVeNodeList::Item(uint32_t index) const {
  if (index >= count) return 0;
  kQVeNodeItem* i = first;
  while (index-- > 0) i = i->next;
  return i->node;
}

// Unlinks and frees the first item holding node, updating first or last when the item was at an
// end; returns 0 if node is absent.
kQVeNode kQVeNodeList::RemoveItem(kQVeNode node) {
  for (kQVeNodeItem* i = first; i != nullptr; i = i->next) {
    if (i->node != node) continue;
    (i->previous != nullptr ? i->previous->next : first) = i->next;
    (i->next != nullptr ? i->next->previous : last) = i->previous;
    kQVeMemFree(i);
    --count;
    return node;
  }
  return 0;
}

// Returns the first node whose GetNodeName equals name, skipping nodes that have no name.
kQVeNode kQVeNodeList::FindItem(const char* name) const {
  if (name == nullptr || doc == nullptr) return 0;
  for (kQVeNodeItem* i = first; i != nullptr; i = i->next) {
    const char* n = doc->GetNodeName(i->node);
    if (n != nullptr && std::strcmp(n, name) == 0) return i->node;
  }
  return 0;
}

// Frees every item; the list stays bound to its document and can be filled again.
void kQVeNodeList::Destroy() {
  while (first != nullptr) {
    kQVeNodeItem* next = first->next;
    kQVeMemFree(first);
    first = next;
  }
  last = nullptr;
  count = 0;
}

// ---------------------------------------------------------------------------
// Appending in document order (compact form).

kQVeResult kQVeDoc::writeBlock(const int32_t (*pairs)[2], int32_t count, kQVeTable& out) {
  if (count <= 0) return kQVeCode::kOk;
  if (grow(out, 12 * static_cast<uint32_t>(count)) != kQVeCode::kOk) return kQVeCode::kNoMemory;
  uint8_t* p = out.bytes + out.length;
  uint8_t* const start = p;
  for (int32_t i = 0; i < count; ++i) {
    if (i == 0 && count >= 2) {
      *p++ = 0x21;
      *p++ = static_cast<uint8_t>(count);
    } else {
      *p++ = 0x01;
    }
    p += kQVeWriteIndex(p, static_cast<uint32_t>(pairs[i][0]));
    p += kQVeWriteIndex(p, static_cast<uint32_t>(pairs[i][1]));
  }
  out.length += static_cast<uint32_t>(p - start);
  return kQVeCode::kOk;
}

// Writes the pending pairs at the end of structure_, records where they start in
// lastAttributeBlock_, and empties pending_. lastAttributeBlock_ is set even when nothing was
// pending.
kQVeResult kQVeDoc::writePending() {
  const uint32_t at = structure_.length;
  if (writeBlock(pending_, pendingCount_, structure_) != kQVeCode::kOk) return reportError(kQVeCode::kNoMemory);
  lastAttributeBlock_ = static_cast<int32_t>(at);
  pendingCount_ = 0;
  return kQVeCode::kOk;
}

// Appending goes in document order, so only the open elements, a chain
// from the top down, can still get children.  lastChildren_ keeps pairs
// {element, its last child} for that chain, ascending: an entry past the
// parent being appended to belongs to an element closed since.  A parent
// without an entry (appended to out of order) is walked.
[[gnu::always_inline]] inline kQVeNode kQVeDoc::lastChildOf(kQVeNode parent) {
  kQVeWordStack& s = lastChildren_;
  uint32_t count = s.count;
  while (count >= 2 && s.items[count - 2] > parent) count -= 2;
  s.count = count;
  // With entries {2,9}, {9,16}, {16,30} and parent 9, the trim drops {16,30}. Then 16 is returned
  // unless its record already has the sibling flag, in which case the children are walked instead.
  if (count >= 2 && s.items[count - 2] == parent) {
    const kQVeNode last = s.items[count - 1];
    if (last < structure_.length && (structure_.bytes[last] & kQVeFlagSibling) == 0) return last;
  }
  return GetLastChild(parent);
}

// Records the node about to be written at the table's end as the parent's
// last child; without room for the entry the parent is walked next time.
[[gnu::always_inline]] inline void kQVeDoc::noteLastChild(kQVeNode parent) {
  kQVeWordStack& s = lastChildren_;
  uint32_t count = s.count;
  while (count >= 2 && s.items[count - 2] > parent) count -= 2;
  s.count = count;
  if (count >= 2 && s.items[count - 2] == parent) {
    // After the trim the parent's entry is on top, so only its last child changes.
    s.items[count - 1] = structure_.length;
  } else if (count + 2 <= s.capacity) {
    s.items[count] = parent;
    s.items[count + 1] = structure_.length;
    s.count = count + 2;
  } else if (s.push(parent) && !s.push(structure_.length)) {
    s.pop();
  }
}

// Frees the cached chain; noteLastChild rebuilds it through push as entries arrive.
void kQVeDoc::forgetLastChildren() {
  kQVeMemFree(lastChildren_.items);
  lastChildren_.items = nullptr;
  lastChildren_.count = lastChildren_.capacity = 0;
}

// Passing no last child makes lastChildren_ supply it and record the new one.
kQVeResult kQVeDoc::linkChild(kQVeNode parent) { return linkChild(parent, nullptr); }

// Links the node about to be written at the table's end as the parent's
// next child.  The parent's last child comes from *last when the caller
// keeps it, else from lastChildren_, which then records the new one.
[[gnu::always_inline]] inline kQVeResult kQVeDoc::linkChild(kQVeNode parent, const kQVeNode* last) {
  if (parent == 1) return kQVeCode::kOk;  // top-level nodes are not linked
  const uint8_t k = structure_.bytes[parent];
  // For a later child, the previous last child gets the sibling flag and a way to reach the new
  // node at the table's end.
  if (k & kQVeFlagChildren) {
    const kQVeNode previous = last != nullptr && *last != 0 ? *last : lastChildOf(parent);
    if (grow(structure_, 12) != kQVeCode::kOk) return kQVeCode::kNoMemory;
    // Table and length in locals: a byte store may alias any field, which
    // would reload them after every byte.
    uint8_t* const bytes = structure_.bytes;
    const uint32_t at = structure_.length;
    const uint8_t previousKind = bytes[previous] | kQVeFlagSibling;
    bytes[previous] = previousKind;
    // An element reaches its sibling through the distance at previous+3: previous 100 and at 150
    // store 47. A leaf's sibling follows a one-byte marker instead, which works only because a
    // leaf child is the last record written before its next sibling.
    if ((previousKind & 0x0F) == kQVeKindElement) {
      writeBE32(bytes + previous + 3, static_cast<uint32_t>(at - (previous + 3)));
    } else {
      bytes[at] = 1;
      structure_.length = at + 1;
    }
    // The caller tracks the last child itself, so the cache is left untouched.
    if (last != nullptr) return kQVeCode::kOk;
    // lastChildOf left the parent's entry on top when it has one.
    kQVeWordStack& s = lastChildren_;
    if (s.count >= 2 && s.items[s.count - 2] == parent) {
      s.items[s.count - 1] = structure_.length;
    } else {
      noteLastChild(parent);
    }
    return kQVeCode::kOk;
  }
  // First child: the pending attribute block goes between the child
  // distance and the child.
  const uint32_t blockSize = pendingCount_ > 0 ? pendingBlockSize_ : 0;
  // The distance counts its own varindex plus the block. For example, a nine-byte block gives 10
  // in one byte. When 1 plus the block reaches 240 the three-byte form is used, and past 65535 the
  // four-byte form.
  uint32_t distance = 1 + blockSize;
  if (distance >= 240) distance = 3 + blockSize;
  if (distance > 65535) distance = 4 + blockSize;
  if (grow(structure_, 12 + blockSize) != kQVeCode::kOk) return kQVeCode::kNoMemory;
  uint8_t* const bytes = structure_.bytes;
  const uint32_t at = structure_.length;
  // The varindex lands at parent+7 only when the parent's record is the last thing in the table,
  // which appending in document order gives a first child.
  bytes[parent] |= kQVeFlagChildren;
  structure_.length = at + kQVeWriteIndex(bytes + at, distance);
  const kQVeResult r = updateAttribute();
  // The child is recorded only on success, and only when the caller does not track the last child
  // itself.
  if (r == kQVeCode::kOk && last == nullptr) noteLastChild(parent);
  return r;
}

// Copies the linked attribute list into a span array on the stack and passes it to the span form,
// which does every check and all the writing.
kQVeNode kQVeDoc::addElement(kQVeNode parent, const char* name, uint32_t length, const kQVeAttrList* attributes) {
  const int32_t attrCount = attributes != nullptr ? attributes->Length() : 0;
  // Too many: the span form answers as for any other fault, in its order.
  if (attrCount > kQVeMaxAttributes) return addElement(parent, nullptr, name, length, nullptr, attrCount);
  kQVeAttrSpan spans[kQVeMaxAttributes];
  int32_t n = 0;
  for (kQVeAttr* a = attributes != nullptr ? attributes->first : nullptr; a != nullptr; a = a->next) {
    spans[n++] = {a->name, a->nameLength, a->value, static_cast<uint32_t>(a->valueLength)};
  }
  return addElement(parent, nullptr, name, length, spans, n);
}

// Appends an element record as the last child of parent and returns its offset, or 0 after
// reporting an error. A name longer than kQVeMaxElementName is cut to that length,
// kQVeCode::kLimitReached is left in status_, and the element is still added. The name's offset
// must fit the record's two bytes. A non-null last supplies the parent's last child when non-zero
// and receives the new node.
[[gnu::flatten]] kQVeNode kQVeDoc::addElement(kQVeNode parent, kQVeNode* last, const char* name, uint32_t length,
                                              const kQVeAttrSpan* attributes, int32_t attrCount) {
  if (structure_.bytes == nullptr || parent == 0 || name == nullptr) return reportErrorNull(kQVeCode::kBadArgument);
  if (attrCount > kQVeMaxAttributes) return reportErrorNull(kQVeCode::kTooManyAttrs);
  if (length > kQVeMaxElementName) {
    length = kQVeMaxElementName;
    status_ = kQVeCode::kLimitReached;
  }
  if (grow(structure_, 12) != kQVeCode::kOk) return reportErrorNull(kQVeCode::kNoMemory);
  const int32_t index = lookNins(true, name, length);
  if (index < 0) return reportErrorNull(kQVeCode::kNoMemory);
  if (index > 65535) return reportErrorNull(kQVeCode::kElementNamesFull);
  // Intern and store the attributes before anything is linked, so that a
  // failure leaves the structure as it was.  Their records go straight to
  // pending_ unless it still holds the parent's, which the link writes out.
  int32_t held[kQVeMaxAttributes][2];
  int32_t (*pairs)[2] = pendingCount_ == 0 ? pending_ : held;
  int32_t n = 0;
  // blockSize follows writeBlock's layout: one count byte for two or more attributes, then per
  // record a tag byte and both varindexes.
  uint32_t blockSize = attrCount >= 2 ? 1 : 0;  // the count byte
  for (; n < attrCount; ++n) {
    const kQVeAttrSpan& a = attributes[n];
    const int32_t nameIndex = lookNins(false, a.name, a.nameLength);
    if (nameIndex < 0) return reportErrorNull(kQVeCode::kNoMemory);
    uint32_t value = 0;
    const kQVeResult r = saveText(a.value, a.valueLength, &value);
    if (r != kQVeCode::kOk) return reportErrorNull(r);
    pairs[n][0] = nameIndex;
    pairs[n][1] = static_cast<int32_t>(value);
    blockSize += 1 + kQVeIndexSizeOf(static_cast<uint32_t>(nameIndex)) + kQVeIndexSizeOf(value);
  }
  if (linkChild(parent, last) != kQVeCode::kOk) return reportErrorNull(kQVeCode::kNoMemory);
  if (grow(structure_, 12) != kQVeCode::kOk) return reportErrorNull(kQVeCode::kNoMemory);
  const uint32_t node = structure_.length;
  if (last != nullptr) *last = node;
  uint8_t* p = structure_.bytes + node;
  // The record is a kind byte carrying the attributes flag when there are attributes, the name
  // offset in two big-endian bytes, and a zero sibling distance that linkChild fills in when a
  // sibling follows.
  p[0] = static_cast<uint8_t>(kQVeKindElement | (attrCount > 0 ? uint32_t{kQVeFlagAttributes} : 0u));
  p[1] = static_cast<uint8_t>(index >> 8);
  p[2] = static_cast<uint8_t>(index);
  writeBE32(p + 3, 0);
  structure_.length = node + 7;
  // The held pairs move to pending_ and stay there, with their size, until a link or writePending
  // writes them out.
  if (pairs != pending_) std::memcpy(pending_, held, sizeof(held[0]) * static_cast<size_t>(n));
  pendingCount_ = n;
  pendingBlockSize_ = blockSize;
  return node;
}

kQVeResult kQVeDoc::addTextNode(kQVeNode parent, const char* text, uint32_t length, uint32_t* entry) {
  return addTextNode(parent, nullptr, text, length, entry);
}

// Saves the text first, then links, then appends a kind byte and the chars_ offset as a varindex;
// *entry receives that offset. A failed save returns saveText's result as is and leaves structure_
// untouched.
[[gnu::flatten]] kQVeResult kQVeDoc::addTextNode(kQVeNode parent, kQVeNode* last, const char* text, uint32_t length,
                                                 uint32_t* entry) {
  if (structure_.bytes == nullptr || parent == 0) return reportError(kQVeCode::kBadArgument);
  kQVeResult r = saveText(text, length, entry);
  if (r != kQVeCode::kOk) return r;
  if (linkChild(parent, last) != kQVeCode::kOk || grow(structure_, 6) != kQVeCode::kOk) {
    return reportError(kQVeCode::kNoMemory);
  }
  const uint32_t at = structure_.length;
  if (last != nullptr) *last = at;
  uint8_t* const p = structure_.bytes + at;
  p[0] = kQVeKindText;
  structure_.length = at + 1 + kQVeWriteIndex(p + 1, *entry);
  return kQVeCode::kOk;
}

// Extends the text of the last chars_ entry in place, moving it when the length prefix changes
// size. For example, 230 bytes with a one-byte prefix plus 20 more make 250, which needs a
// three-byte prefix. The old text moves up two bytes, the new bytes follow it, the NUL lands at
// entry+253 and the table ends at entry+254.
kQVeResult kQVeDoc::appendText(uint32_t entry, const char* text, uint32_t length) {
  if (chars_.bytes == nullptr || entry >= chars_.length) return reportError(kQVeCode::kBadArgument);
  const uint32_t oldLength = textLength(entry);
  const uint32_t oldSize = kQVeGetIndexSize(chars_.bytes[entry]);
  // Only the last entry of the table can grow.
  if (entry + oldSize + oldLength + 1 != chars_.length) return reportError(kQVeCode::kBadArgument);
  const uint64_t newLength = uint64_t{oldLength} + length;
  if (uint64_t{entry} + newLength + 5 > kQVeMaxVarindex) return reportError(kQVeCode::kLimitReached);
  const uint32_t newSize = kQVeIndexSizeOf(static_cast<uint32_t>(newLength));
  // The 10 spare bytes also cover the prefix growing from 1 byte to 4.
  if (grow(chars_, length + 10) != kQVeCode::kOk) return reportError(kQVeCode::kNoMemory);
  uint8_t* e = chars_.bytes + entry;
  // memmove is used because the old and new text ranges overlap.
  if (newSize != oldSize) std::memmove(e + newSize, e + oldSize, oldLength);
  kQVeBytes::copy(e + newSize + oldLength, text, length);
  e[newSize + newLength] = 0;
  kQVeWriteIndex(e, static_cast<uint32_t>(newLength));
  chars_.length = entry + newSize + static_cast<uint32_t>(newLength) + 1;
  return kQVeCode::kOk;
}

// Shortens the last chars_ entry to length bytes, shrinking its prefix when it can, and zeroes the
// bytes freed at the table's end. For example, 300 bytes cut to 100 drop from a three-byte to a
// one-byte prefix, and the kept text moves down two bytes. The table then ends at entry+102, and
// 202 bytes are cleared.
kQVeResult kQVeDoc::truncateText(uint32_t entry, uint32_t length) {
  if (chars_.bytes == nullptr || entry >= chars_.length) return reportError(kQVeCode::kBadArgument);
  const uint32_t oldLength = textLength(entry);
  const uint32_t oldSize = kQVeGetIndexSize(chars_.bytes[entry]);
  if (entry + oldSize + oldLength + 1 != chars_.length || length > oldLength) return reportError(kQVeCode::kBadArgument);
  const uint32_t newSize = kQVeIndexSizeOf(length);
  uint8_t* e = chars_.bytes + entry;
  if (newSize != oldSize) std::memmove(e + newSize, e + oldSize, length);
  e[newSize + length] = 0;
  kQVeWriteIndex(e, length);
  chars_.length = entry + newSize + length + 1;
  std::memset(chars_.bytes + chars_.length, 0, oldSize + oldLength + 1 - (newSize + length + 1));
  return kQVeCode::kOk;
}

kQVeResult kQVeDoc::addSkippedNode(kQVeNode parent, const char* text, uint32_t length, uint32_t kind,
                                   int32_t entityKind, uint32_t* entry) {
  return addSkippedNode(parent, nullptr, text, length, kind, entityKind, entry);
}

// Appends a leaf child of the given kind: a kind byte and one varindex. Entity kinds 0 to 4 store
// the kind number itself and save no text. Any other entity saves its text and is flagged
// kQVeFlagEntityOther for kind 5 and kQVeFlagEntityChar otherwise, which entityKindOf reads back
// as 5 and 6.
kQVeResult kQVeDoc::addSkippedNode(kQVeNode parent, kQVeNode* last, const char* text, uint32_t length, uint32_t kind,
                                   int32_t entityKind, uint32_t* entry) {
  if (structure_.bytes == nullptr || parent == 0) return reportError(kQVeCode::kBadArgument);
  uint8_t kindByteValue = static_cast<uint8_t>(kind);
  uint32_t index = 0;
  if (kind == kQVeKindEntity && entityKind >= 0 && entityKind <= 4) {
    index = static_cast<uint32_t>(entityKind);
  } else {
    const kQVeResult r = saveText(text, length, &index);
    if (r != kQVeCode::kOk) return r;
    if (kind == kQVeKindEntity) kindByteValue |= entityKind == 5 ? kQVeFlagEntityOther : kQVeFlagEntityChar;
  }
  // Linking follows the save, so a failed save leaves structure_ unchanged.
  if (linkChild(parent, last) != kQVeCode::kOk || grow(structure_, 6) != kQVeCode::kOk) {
    return reportError(kQVeCode::kNoMemory);
  }
  const uint32_t at = structure_.length;
  if (last != nullptr) *last = at;
  uint8_t* const p = structure_.bytes + at;
  p[0] = kindByteValue;
  structure_.length = at + 1 + kQVeWriteIndex(p + 1, index);
  if (entry != nullptr) *entry = index;
  return kQVeCode::kOk;
}

// Top-level form: appends the kind and text offset straight after the last record with no linking.
// GetRoot and GetXMLMeta step over such records by their kind byte and varindex size.
kQVeResult kQVeDoc::addSkippedNode(const char* text, uint32_t length, uint32_t kind, uint32_t* entry) {
  if (structure_.bytes == nullptr) return reportError(kQVeCode::kBadArgument);
  uint32_t index = 0;
  const kQVeResult r = saveText(text, length, &index);
  if (r != kQVeCode::kOk) return r;
  if (grow(structure_, 6) != kQVeCode::kOk) return reportError(kQVeCode::kNoMemory);
  structure_.bytes[structure_.length++] = static_cast<uint8_t>(kind);
  structure_.length += kQVeWriteIndex(structure_.bytes + structure_.length, index);
  if (entry != nullptr) *entry = index;
  return kQVeCode::kOk;
}
