/*
 * Serializes a kQVeDoc subtree to XML text in a growable buffer taken from the engine allocator.
 * kQVeToXML sizes a first buffer from the document's table sizes, optionally writes the
 * declaration, and calls kQVe2XML from the root. kQVe2XML walks the tree without recursion,
 * keeping open elements on a kQVeWordStack. It defers each start tag's closing bracket through the
 * member startTagOpen_, so an element with nothing written inside becomes a self-closing tag. All
 * bytes pass through Out, which grows the buffer and, once an allocation fails, frees it and
 * ignores every later write.
 */
#include "xml/xml_writer.h"

#include <cstdio>
#include <cstring>

#include "xml/mem_manager.h"
#include "xml/node_stack.h"
#include "xml/utf8_utils.h"

const char kQVeXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

namespace {

// Built-in entities by their number, written as references so that the
// text reads back as it was.
const char* const kQVeUtilsEntityRefs[] = {"&amp;", "&quot;", "&lt;", "&gt;", "&apos;"};

// Writes through the caller's buffer, used and capacity, so any growth is visible to the caller;
// once failed is set, every put is ignored.
struct Out {
  char** buffer;
  uint32_t* used;
  uint32_t* capacity;
  bool failed = false;

  void put(const char* bytes, uint32_t n) {
    if (failed || n == 0) return;
    const uint64_t needed = uint64_t{*used} + n;
    if (needed > *capacity || *buffer == nullptr) {
      // Up to 2048 the capacity doubles; after that it grows by 512, but never below what is
      // needed. Capacity 512 with 500 used and 20 more gives 1024; capacity 0 with a null buffer
      // gives exactly the bytes needed. Sizes past INT32_MAX count as out of memory.
      uint64_t fresh = *capacity <= 2048 ? uint64_t{*capacity} * 2 : uint64_t{*capacity} + 512;
      if (fresh < needed) fresh = needed;
      char* block = fresh <= INT32_MAX ? static_cast<char*>(kQVeMemAlloc(static_cast<uint32_t>(fresh))) : nullptr;
      if (block == nullptr) {
        kQVeMemFree(*buffer);
        *buffer = nullptr;
        failed = true;
        return;
      }
      // Only the bytes in use are carried over to the new block.
      if (*used > 0) std::memcpy(block, *buffer, *used);
      kQVeMemFree(*buffer);
      *buffer = block;
      *capacity = static_cast<uint32_t>(fresh);
    }
    std::memcpy(*buffer + *used, bytes, n);
    *used += n;
  }
  void put(const char* text) { put(text, static_cast<uint32_t>(std::strlen(text))); }
  // A stored text: its length from the entry, not a terminating zero.
  void putStored(const uint8_t* entry) {
    // The text starts after a length prefix of kQVeGetIndexSize(entry[0]) bytes, and kQVeGetIndex
    // gives its length.
    if (entry != nullptr) put(reinterpret_cast<const char*>(entry + kQVeGetIndexSize(entry[0])), kQVeGetIndex(entry));
  }
  // Character data or an attribute value: what would read as markup is
  // written as a reference.  Values also keep their white space controls,
  // which a reader would turn into spaces.
  void putEscaped(const uint8_t* entry, bool value) {
    if (entry == nullptr) return;
    const char* p = reinterpret_cast<const char*>(entry + kQVeGetIndexSize(entry[0]));
    const uint32_t n = kQVeGetIndex(entry);
    uint32_t from = 0;
    // Runs of plain bytes are copied in one put between references, so the value a"b becomes
    // a&quot;b. Text escapes the greater-than sign but keeps quotes, tab and line feed; values do
    // the opposite; both escape carriage return.
    for (uint32_t i = 0; i < n; ++i) {
      const char* ref = nullptr;
      switch (p[i]) {
        case '<': ref = "&lt;"; break;
        case '&': ref = "&amp;"; break;
        case '>': ref = value ? nullptr : "&gt;"; break;
        case '"': ref = value ? "&quot;" : nullptr; break;
        case '\t': ref = value ? "&#9;" : nullptr; break;
        case '\n': ref = value ? "&#10;" : nullptr; break;
        case '\r': ref = "&#13;"; break;
        default: break;
      }
      if (ref == nullptr) continue;
      put(p + from, i - from);
      put(ref);
      from = i + 1;
    }
    put(p + from, n - from);
  }
  // A CDATA section; a "]]>" inside the text ends one section and starts
  // the next between its "]]" and ">".
  void putCdata(const uint8_t* entry) {
    put("<![CDATA[", 9);
    if (entry != nullptr) {
      const char* p = reinterpret_cast<const char*>(entry + kQVeGetIndexSize(entry[0]));
      const uint32_t n = kQVeGetIndex(entry);
      uint32_t from = 0;
      // Example: a]]>b is written as <![CDATA[a]]]]><![CDATA[>b]]>, where the first section keeps
      // a]] and the second starts with >. Texts shorter than 3 bytes skip the loop.
      for (uint32_t i = 0; i + 2 < n; ++i) {
        if (p[i] == ']' && p[i + 1] == ']' && p[i + 2] == '>') {
          put(p + from, i + 2 - from);
          put("]]><![CDATA[", 12);
          from = i + 2;
        }
      }
      put(p + from, n - from);
    }
    put("]]>", 3);
  }
  // A character reference from the character's stored UTF-8 bytes.
  void putCharRef(const char* bytes) {
    // The stored bytes must be one zero-terminated UTF-8 character; an empty or undecodable one
    // writes nothing. U+00E9 becomes &#xE9;.
    uint32_t cp = 0;
    const int32_t n = static_cast<int32_t>(std::strlen(bytes));
    if (n == 0 || kQVeUTF8Utils::UTF8ToUnicode(bytes, n, &cp) != kQVeCode::kOk) return;
    char ref[16];
    const int k = std::snprintf(ref, sizeof ref, "&#x%X;", cp);
    if (k > 0) put(ref, static_cast<uint32_t>(k));
  }
};

// Both element kinds are written the same way.
bool isElement(uint32_t t) { return t == kQVeKindElement || t == kQVeKindEditableElement; }

}  // namespace

// An element closes any pending start tag, writes its name and attributes, leaves its closing
// bracket pending and descends to its first child. Any other node closes the pending tag, writes
// itself and moves to its next sibling. When a level runs out (n is 0), the innermost open element
// is popped and ended, self-closing if its start tag is still pending. The walk then continues at
// that element's sibling; an empty stack ends it.
kQVeResult kQVeUtils::kQVe2XML(kQVeDoc* doc, kQVeNode node, char** buffer, uint32_t* used, uint32_t* capacity) {
  if (doc == nullptr || buffer == nullptr || used == nullptr || capacity == nullptr) return kQVeCode::kBadArgument;
  Out out{buffer, used, capacity};
  auto closeStartTag = [&] {
    if (startTagOpen_) out.put(">", 1);
    startTagOpen_ = false;
  };
  kQVeWordStack open;  // elements whose children are being written
  kQVeNode n = node;
  while (!out.failed) {
    if (n != 0) {
      const uint32_t t = doc->GetNodeType(n);
      if (isElement(t)) {
        closeStartTag();
        out.put("<", 1);
        out.put(doc->GetNodeName(n));
        for (kQVeAttrRecord a = doc->GetFirstAttr(n); a != nullptr; a = doc->GetNextAttr(a)) {
          out.put(" ", 1);
          out.put(doc->GetAttrName(a));
          out.put("=\"", 2);
          out.putEscaped(doc->GetAttrValuePtr(a), true);
          out.put("\"", 1);
        }
        startTagOpen_ = true;
        // A failed push frees the buffer and returns at once, leaving *buffer null just as a
        // failed put does.
        if (!open.push(n)) {
          kQVeMemFree(*buffer);
          *buffer = nullptr;
          return kQVeCode::kNoMemory;
        }
        n = doc->GetChild(n);
        continue;
      }
      closeStartTag();
      if (t == kQVeKindEntity) {
        const int32_t kind = doc->entityKindOf(n);
        const char* text = doc->entityTextOf(n);
        // Kinds 0 to 4 index the built-in references and ignore the text. Kind 5 is a named
        // reference written from its stored name. Any other kind becomes a character reference
        // from its stored UTF-8; missing text writes nothing.
        if (kind >= 0 && kind <= 4) {
          out.put(kQVeUtilsEntityRefs[kind]);
        } else if (kind == 5 && text != nullptr) {
          out.put("&", 1);
          out.put(text);
          out.put(";", 1);
        } else if (text != nullptr) {
          out.putCharRef(text);
        }
      } else if (t == kQVeKindComment) {
        // The stored text ends with the comment's "-->".
        out.put("<!--", 4);
        out.putStored(doc->GetSkippedTextPtr(n));
      } else if (t == kQVeKindText) {
        out.putEscaped(doc->GetTextPtr(n), false);
      } else if (t == kQVeKindCdata) {
        out.putCdata(doc->GetSkippedTextPtr(n));
      } else if (t == kQVeKindPi) {
        // The stored text starts after its "<?" and ends with its "?>".
        out.put("<?", 2);
        out.putStored(doc->GetSkippedTextPtr(n));
      }
      n = doc->GetSibling(n);
      continue;
    }
    if (open.empty()) break;
    const kQVeNode e = open.pop();
    // A still-pending start tag means nothing was written inside the element.
    if (startTagOpen_) {
      out.put("/>", 2);
      startTagOpen_ = false;
    } else {
      out.put("</", 2);
      out.put(doc->GetNodeName(e));
      out.put(">", 1);
    }
    n = doc->GetSibling(e);
  }
  return out.failed ? kQVeCode::kNoMemory : kQVeCode::kOk;
}

kQVeResult kQVeUtils::kQVeToXML(kQVeDoc* doc, char** buffer, uint32_t* length, bool declaration) {
  // The outputs are cleared first, so the caller sees null and 0 on every failure.
  if (buffer != nullptr) *buffer = nullptr;
  if (length != nullptr) *length = 0;
  if (doc == nullptr || buffer == nullptr || length == nullptr) return kQVeCode::kBadArgument;
  const uint64_t sum = uint64_t{doc->GetStructSize()} + doc->GetCharTableSize() + doc->GetElementTableSize() +
                       doc->GetAttributeTableSize();
  // Capacity is the table total plus 288, or 512 when that total is 367 or less: a total of 1000
  // gives 1288, and 100 gives 512. The 39-byte declaration always fits, because capacity never
  // drops below 512.
  uint32_t capacity = sum + 32 > 399 ? static_cast<uint32_t>(sum + 288) : 512;
  char* out = static_cast<char*>(kQVeMemAlloc(capacity));
  if (out == nullptr) return kQVeCode::kNoMemory;
  uint32_t used = 0;
  if (declaration) {
    used = static_cast<uint32_t>(std::strlen(kQVeXmlDeclaration));
    std::memcpy(out, kQVeXmlDeclaration, used);
  }
  // startTagOpen_ is member state shared by every call on this kQVeUtils, so it starts each
  // document cleared.
  startTagOpen_ = false;
  const kQVeResult r = kQVe2XML(doc, doc->GetRoot(), &out, &used, &capacity);
  if (r != kQVeCode::kOk) {
    kQVeMemFree(out);
    return r;
  }
  *buffer = out;
  *length = used;
  return kQVeCode::kOk;
}
