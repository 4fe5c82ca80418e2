// A whole text read in one pass straight into the store.  The rules are the
// tokenizer's (xml_parser.cpp) with references resolved and ignorable white
// space skipped, as GetDocumentFromBuffer asks for; whatever is wrong, and
// the rare empty name, is left to the tokenizer, which builds the document
// again from the start and reports the fault.
#include <cstring>

#include "xml/byte_ops.h"
#include "xml/doc_builder.h"
#include "xml/mem_manager.h"
#include "xml/xml_parser.h"
#include "xml/xml_writer.h"

namespace {

// What each byte ends, one lookup per byte.
enum : uint8_t { kSpace = 1, kEndsName = 2, kEndsAttrName = 4 };

constexpr struct Classes {
  uint8_t of[256] = {};
  constexpr Classes() {
    of[' '] = of['\n'] = of['\t'] = of['\r'] = kSpace | kEndsName | kEndsAttrName;
    of['/'] = of['>'] = kEndsName;
    of['='] = kEndsAttrName;
  }
} kClasses;

bool is(char c, uint8_t what) { return (kClasses.of[static_cast<uint8_t>(c)] & what) != 0; }
bool isSpace(char c) { return is(c, kSpace); }

// The first byte at or after p that is `what`, or e.
const char* scanTo(const char* p, const char* e, uint8_t what) {
  while (p < e && !is(*p, what)) ++p;
  return p;
}

// Eight bytes at a time, for the runs of text and attribute values: a
// mask with the top bit of each byte equal to c (the lowest set bit is
// always a true match).
uint64_t matches(uint64_t v, char c) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t x = v ^ (kOnes * static_cast<uint8_t>(c));
  return (x - kOnes) & ~x & (kOnes << 7);
}

// The first a or b at or after p, or e.
const char* scanTo(const char* p, const char* e, char a, char b) {
  while (e - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    const uint64_t m = matches(v, a) | matches(v, b);
    if (m != 0) return p + (__builtin_ctzll(m) >> 3);
    p += 8;
  }
  while (p < e && *p != a && *p != b) ++p;
  return p;
}

// Most tokens follow one another without white space: one test for that.
const char* skipSpace(const char* p, const char* e) {
  if (__builtin_expect(p < e && static_cast<uint8_t>(*p) <= ' ', 0)) {
    while (p < e && isSpace(*p)) ++p;
  }
  return p;
}

// The first "marker" at or after p, or null.
const char* findMarker(const char* p, const char* e, const char* marker, size_t length) {
  while (static_cast<size_t>(e - p) >= length) {
    const auto* q = static_cast<const char*>(std::memchr(p, marker[0], static_cast<size_t>(e - p)));
    if (q == nullptr || static_cast<size_t>(e - q) < length) return nullptr;
    if (std::memcmp(q, marker, length) == 0) return q;
    p = q + 1;
  }
  return nullptr;
}

struct Open {
  kQVeNode parent;
  const char* name;
  uint32_t length;
};

class PlainBuilder {
 public:
  PlainBuilder(const char* bytes, uint32_t length) : begin_(bytes), e_(bytes + length) {}
  ~PlainBuilder() {
    kQVeMemFree(open_);
    kQVeMemFree(scratch_);
    kQVeUtils::FreeDocument(doc_);
  }
  PlainBuilder(const PlainBuilder&) = delete;
  PlainBuilder& operator=(const PlainBuilder&) = delete;

  kQVeDoc* build();

 private:
  bool text(const char* bytes, uint32_t length);
  // Each reads a token from p and answers where it ends, null for what is
  // left to the tokenizer.
  const char* reference(const char* p);
  const char* startTag(const char* p);
  const char* endTag(const char* p);
  const char* markup(const char* p);
  const char* doctype(const char* p);
  const char* cdata(const char* p);
  bool push(kQVeNode parent, const char* name, uint32_t length);

  const char* const begin_;
  const char* const e_;
  kQVeDoc* doc_ = nullptr;
  kQVeNode current_ = 0;
  kQVeNode last_ = 0;  // current_'s last child, none yet: 0
  bool rootSeen_ = false;
  bool afterDoctype_ = false;  // the last token was a DOCTYPE
  bool textOpen_ = false;
  uint32_t textEntry_ = 0;
  Open* open_ = nullptr;
  uint32_t depth_ = 0;
  uint32_t openCapacity_ = 0;
  char* scratch_ = nullptr;  // attribute values with references
  uint32_t scratchCapacity_ = 0;
};

// text, startTag and endTag are the loop's body, inlined into build (after
// them) so that the position and the open element stay in registers.
[[gnu::always_inline]] inline bool PlainBuilder::text(const char* bytes, uint32_t length) {
  const kQVeResult r = textOpen_ ? doc_->appendText(textEntry_, bytes, length)
                                 : doc_->addTextNode(current_, &last_, bytes, length, &textEntry_);
  textOpen_ = r == kQVeCode::kOk;
  return textOpen_;
}

// At '&': a built-in ends the text before it, character references and
// other entities are nodes of their own; the text after starts a new node.
const char* PlainBuilder::reference(const char* p) {
  const char* name = p + 1;
  const auto* semi = static_cast<const char*>(std::memchr(name, ';', static_cast<size_t>(e_ - name)));
  if (semi == nullptr) return nullptr;
  const auto nameLength = static_cast<int32_t>(semi - name);
  char bytes[8];
  int32_t count = 0;
  const kQVeRefKind kind = isBuiltInEntity(name, nameLength, bytes, &count);
  const char* const after = semi + 1;
  bool ok = false;
  if (kind <= kQVeRefApos) {
    ok = text(bytes, static_cast<uint32_t>(count));
  } else if (kind == kQVeRefChar) {
    ok = doc_->addSkippedNode(current_, &last_, bytes, static_cast<uint32_t>(count), kQVeKindEntity, 6, nullptr) ==
         kQVeCode::kOk;
  } else if (kind == kQVeRefOther) {
    ok = doc_->addSkippedNode(current_, &last_, name, static_cast<uint32_t>(nameLength), kQVeKindEntity, 5,
                              nullptr) == kQVeCode::kOk;
  }
  textOpen_ = false;
  return ok ? after : nullptr;
}

// After "<!DOCTYPE": kept up to its closing '>', which a '[' defers past
// the next ']'.  Only before the root, and not straight after another.
const char* PlainBuilder::doctype(const char* p) {
  if (rootSeen_ || afterDoctype_) return nullptr;
  const char* const from = p;
  char terminator = '>';
  for (; p < e_; ++p) {
    if (*p == '[') {
      terminator = ']';
    } else if (*p == ']') {
      terminator = '>';
    } else if (*p == '>' && terminator == '>') {
      const char* const after = p + 1;
      uint32_t entry = 0;
      if (doc_->addSkippedNode(from, static_cast<uint32_t>(after - from), kQVeKindDoctype, &entry) != kQVeCode::kOk) {
        return nullptr;
      }
      afterDoctype_ = true;
      return after;
    }
  }
  return nullptr;
}

// After "<![CDATA[": stored with its closing "]]>", which is then cut off,
// the steps the tokenizer's builder takes.  Only inside an element.
const char* PlainBuilder::cdata(const char* p) {
  if (depth_ == 0) return nullptr;
  const char* close = findMarker(p, e_, "]]>", 3);
  if (close == nullptr) return nullptr;
  const char* const after = close + 3;
  const auto length = static_cast<uint32_t>(after - p);
  uint32_t entry = 0;
  if (doc_->addSkippedNode(current_, &last_, p, length, kQVeKindCdata, 0, &entry) != kQVeCode::kOk ||
      doc_->truncateText(entry, length - 3) != kQVeCode::kOk) {
    return nullptr;
  }
  return after;
}

// After "<?" or "<!": processing instructions are kept with their closing
// "?>", comments are dropped, a DOCTYPE and CDATA go above; any other
// markup is a fault, the tokenizer's.
const char* PlainBuilder::markup(const char* p) {
  textOpen_ = false;
  const auto left = e_ - p;
  if (*p == '!' && left >= 8 && std::memcmp(p + 1, "DOCTYPE", 7) == 0) return doctype(p + 8);
  afterDoctype_ = false;
  if (*p == '!') {
    if (left >= 3 && p[1] == '-' && p[2] == '-') {
      const char* close = findMarker(p + 3, e_, "-->", 3);
      return close != nullptr ? close + 3 : nullptr;
    }
    if (left >= 8 && std::memcmp(p + 1, "[CDATA[", 7) == 0) return cdata(p + 8);
    return nullptr;
  }
  const char* from = p + 1;
  const char* close = findMarker(from, e_, "?>", 2);
  if (close == nullptr) return nullptr;
  const char* const after = close + 2;
  const auto length = static_cast<uint32_t>(after - from);
  uint32_t entry = 0;
  const kQVeResult r = current_ == doc_->GetDocRoot()
                           ? doc_->addSkippedNode(from, length, kQVeKindPi, &entry)
                           : doc_->addSkippedNode(current_, &last_, from, length, kQVeKindPi, 0, &entry);
  return r == kQVeCode::kOk ? after : nullptr;
}

bool PlainBuilder::push(kQVeNode parent, const char* name, uint32_t length) {
  if (depth_ == openCapacity_) {
    const uint32_t fresh = openCapacity_ == 0 ? 64 : openCapacity_ * 2;
    if (fresh > UINT32_MAX / sizeof(Open)) return false;
    auto* block = static_cast<Open*>(kQVeMemAlloc(fresh * static_cast<uint32_t>(sizeof(Open))));
    if (block == nullptr) return false;
    if (depth_ > 0) std::memcpy(block, open_, depth_ * sizeof(Open));
    kQVeMemFree(open_);
    open_ = block;
    openCapacity_ = fresh;
  }
  open_[depth_++] = {parent, name, length};
  return true;
}

// At the name after '<'.
[[gnu::always_inline]] inline const char* PlainBuilder::startTag(const char* p) {
  if (depth_ == 0 && rootSeen_) return nullptr;  // a second root
  const char* const e = e_;
  const char* name = p;
  p = scanTo(p, e, kEndsName);
  const auto nameLength = static_cast<uint32_t>(p - name);
  // A longer name is stored cut, as the store cuts it for the tokenizer.
  if (nameLength == 0) return nullptr;
  kQVeAttrSpan attrs[kQVeMaxAttributes];
  int32_t count = 0;
  bool references = false;
  for (;;) {
    p = skipSpace(p, e);
    if (p == e) return nullptr;
    if (*p == '/' || *p == '>') break;
    if (count == kQVeMaxAttributes) return nullptr;
    kQVeAttrSpan& a = attrs[count++];
    a.name = p;
    p = scanTo(p, e, kEndsAttrName);
    a.nameLength = static_cast<uint32_t>(p - a.name);
    if (a.nameLength == 0) return nullptr;
    p = skipSpace(p, e);
    if (p == e || *p != '=') return nullptr;
    p = skipSpace(p + 1, e);
    if (p == e || (*p != '"' && *p != '\'')) return nullptr;
    const char quote = *p++;
    a.value = p;
    for (;;) {
      p = scanTo(p, e, quote, '&');
      if (p == e) return nullptr;
      if (*p == quote) break;
      references = true;
      ++p;
    }
    a.valueLength = static_cast<uint32_t>(p - a.value);
    if (++p == e) return nullptr;
    // White space must part two attributes; anything else ends them.
    if (!isSpace(*p)) break;
  }
  const bool empty = *p == '/';
  if (empty) ++p;
  if (p == e || *p != '>') return nullptr;
  const char* const after = p + 1;
  for (int32_t i = 1; i < count; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      if (attrs[i].nameLength == attrs[j].nameLength &&
          kQVeBytes::same(attrs[i].name, attrs[j].name, attrs[i].nameLength)) {
        return nullptr;
      }
    }
  }
  if (references) {
    // Values with references are resolved in a copy, one after another.
    uint32_t total = 0;
    for (int32_t i = 0; i < count; ++i) total += attrs[i].valueLength;
    if (total > scratchCapacity_) {
      kQVeMemFree(scratch_);
      scratch_ = static_cast<char*>(kQVeMemAlloc(total));
      scratchCapacity_ = scratch_ != nullptr ? total : 0;
      if (scratch_ == nullptr) return nullptr;
    }
    char* out = scratch_;
    for (int32_t i = 0; i < count; ++i) {
      kQVeAttrSpan& a = attrs[i];
      if (std::memchr(a.value, '&', a.valueLength) == nullptr) continue;
      std::memcpy(out, a.value, a.valueLength);
      auto length = static_cast<int32_t>(a.valueLength);
      if (kQVeResolveAttributeRefs(out, &length) != kQVeCode::kOk) return nullptr;
      a.value = out;
      a.valueLength = static_cast<uint32_t>(length);
      out += length;
    }
  }
  textOpen_ = false;
  rootSeen_ = true;
  const kQVeNode element = doc_->addElement(current_, &last_, name, nameLength, attrs, count);
  if (element == 0) return nullptr;
  if (empty) return doc_->updateAttribute() == kQVeCode::kOk ? after : nullptr;
  if (!push(current_, name, nameLength)) return nullptr;
  current_ = element;
  last_ = 0;
  return after;
}

// At '/' after '<': the open element's name, white space, '>'.
[[gnu::always_inline]] inline const char* PlainBuilder::endTag(const char* p) {
  if (depth_ == 0) return nullptr;
  const Open& open = open_[depth_ - 1];
  ++p;
  if (static_cast<uint32_t>(e_ - p) < open.length || !kQVeBytes::same(p, open.name, open.length)) return nullptr;
  p = skipSpace(p + open.length, e_);
  if (p == e_ || *p != '>') return nullptr;
  textOpen_ = false;
  if (doc_->updateAttribute() != kQVeCode::kOk) return nullptr;
  last_ = current_;
  current_ = open.parent;
  --depth_;
  return p + 1;
}

kQVeDoc* PlainBuilder::build() {
  // A byte-order mark is passed over; a cut one is text outside the root.
  const char* p = begin_;
  if (e_ - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  doc_ = kQVeNew<kQVeDoc>();
  if (doc_ == nullptr || doc_->init() != kQVeCode::kOk) return nullptr;
  current_ = doc_->GetDocRoot();
  // White space is skipped before a token except inside an element straight
  // after text or a reference.
  bool afterText = false;
  for (;;) {
    if (depth_ == 0 || !afterText) p = skipSpace(p, e_);
    if (p == e_) break;
    const char c = *p;
    if (c != '<') {
      if (depth_ == 0) return nullptr;  // text outside the root
      if (c == '&') {
        p = reference(p);
      } else {
        const char* q = scanTo(p, e_, '<', '&');
        p = text(p, static_cast<uint32_t>(q - p)) ? q : nullptr;
      }
      if (p == nullptr) return nullptr;
      afterText = true;
      continue;
    }
    if (++p == e_) return nullptr;
    afterText = false;
    switch (*p) {
      case '/': p = endTag(p); break;
      case '?':
      case '!': p = markup(p); break;
      default: p = startTag(p); break;
    }
    if (p == nullptr) return nullptr;
  }
  if (depth_ != 0 || !rootSeen_) return nullptr;
  kQVeDoc* d = doc_;
  doc_ = nullptr;
  return d;
}

}  // namespace

bool kQVeBuildPlain(const char* bytes, uint32_t length, kQVeDoc** document) {
  if (bytes == nullptr || document == nullptr) return false;
  PlainBuilder builder(bytes, length);
  *document = builder.build();
  return *document != nullptr;
}
