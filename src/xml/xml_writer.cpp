#include "xml/xml_writer.h"

#include <cstring>

#include "xml/mem_manager.h"
#include "xml/node_stack.h"

const char kQVeXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

namespace {

const char kQVeUtilsEntityChrsRes[] = {'&', '"', '<', '>', '\''};

struct Out {
  char** buffer;
  uint32_t* used;
  uint32_t* capacity;
  bool failed = false;

  void put(const char* bytes, uint32_t n) {
    if (failed || n == 0) return;
    const uint64_t needed = uint64_t{*used} + n;
    if (needed > *capacity || *buffer == nullptr) {
      uint64_t fresh = *capacity <= 2048 ? uint64_t{*capacity} * 2 : uint64_t{*capacity} + 512;
      if (fresh < needed) fresh = needed;
      char* block = fresh <= INT32_MAX ? static_cast<char*>(kQVeMemAlloc(static_cast<uint32_t>(fresh))) : nullptr;
      if (block == nullptr) {
        kQVeMemFree(*buffer);
        *buffer = nullptr;
        failed = true;
        return;
      }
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
    if (entry != nullptr) put(reinterpret_cast<const char*>(entry + kQVeGetIndexSize(entry[0])), kQVeGetIndex(entry));
  }
};

bool isElement(uint32_t t) { return t == kQVeKindElement || t == kQVeKindEditableElement; }

}  // namespace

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
          out.putStored(doc->GetAttrValuePtr(a));
          out.put("\"", 1);
        }
        startTagOpen_ = true;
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
        if (kind >= 0 && kind <= 4) {
          out.put(&kQVeUtilsEntityChrsRes[kind], 1);
        } else {
          const char* text = doc->entityTextOf(n);
          if (text != nullptr) out.put(text);
        }
      } else if (t == kQVeKindComment) {
        out.put("<!--", 4);
        out.putStored(doc->GetSkippedTextPtr(n));
      } else if (t == kQVeKindText) {
        out.putStored(doc->GetTextPtr(n));
      } else {
        // A processing instruction's stored text starts after its "<?".
        if (t == kQVeKindPi) out.put("<?", 2);
        out.putStored(doc->GetSkippedTextPtr(n));
      }
      n = doc->GetSibling(n);
      continue;
    }
    if (open.empty()) break;
    const kQVeNode e = open.pop();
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
  if (buffer != nullptr) *buffer = nullptr;
  if (length != nullptr) *length = 0;
  if (doc == nullptr || buffer == nullptr || length == nullptr) return kQVeCode::kBadArgument;
  const uint64_t sum = uint64_t{doc->GetStructSize()} + doc->GetCharTableSize() + doc->GetElementTableSize() +
                       doc->GetAttributeTableSize();
  uint32_t capacity = sum + 32 > 399 ? static_cast<uint32_t>(sum + 288) : 512;
  char* out = static_cast<char*>(kQVeMemAlloc(capacity));
  if (out == nullptr) return kQVeCode::kNoMemory;
  uint32_t used = 0;
  if (declaration) {
    used = static_cast<uint32_t>(std::strlen(kQVeXmlDeclaration));
    std::memcpy(out, kQVeXmlDeclaration, used);
  }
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
