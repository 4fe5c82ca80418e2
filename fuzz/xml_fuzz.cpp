// The XML engine: the event parser fed in fuzzer-chosen pieces must report
// the same events (text joined across pieces) and the same verdict as when
// fed the whole document; the document builder, fed in the same pieces,
// stores a document whose names, texts and attributes are looked up and
// which is written back out.  First byte: bits 0-5 the pieces
// (fuzz_support.h), bit 6 resolves references, bit 7 keeps white space.
// Whatever the one-pass build of a whole text takes, the builder takes
// too and stores byte for byte alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "xml/alloc_hooks.h"
#include "xml/doc_builder.h"
#include "xml/mem_manager.h"
#include "xml/xml_parser.h"
#include "xml/xml_writer.h"
#include "xml/xml_test_util.h"  // tests/xml: the event log and its joining

namespace {

struct Events {
  kQVeResult result;
  std::vector<std::string> events;
};

void setFlags(kQVeParser& p, uint8_t flags) {
  p.SetResolveEntity((flags & 0x40) != 0);
  p.SetResolveAttributeEntity((flags & 0x40) != 0);
  p.SkipIgnorableWhiteSpace((flags & 0x80) == 0);
}

Events parseEvents(const char* text, const std::vector<size_t>& cuts, uint8_t flags) {
  xmltest::EventLog log;
  kQVeXMLParser parser;
  Events out{parser.Initialize(), {}};
  if (out.result != 0) std::abort();
  setFlags(parser, flags);
  parser.SetProcessor(&log);
  kQVeResult r = kQVeCode::kMoreData;
  size_t at = 0;
  for (size_t i = 0; i < cuts.size() && r == kQVeCode::kMoreData; ++i) {
    r = parser.Parse(text + at, static_cast<uint32_t>(cuts[i]), i + 1 == cuts.size());
    at += cuts[i];
  }
  parser.Destroy();
  out.result = r;
  out.events = xmltest::joined(log.events);
  return out;
}

void lookUp(kQVeDoc* d, kQVeNode node, int depth) {
  for (kQVeNode n = node; n != 0 && depth < 64; n = d->GetSibling(n)) {
    d->GetNodeType(n);
    const char* name = d->GetNodeName(n);
    d->GetText(n);
    d->GetSkippedText(n);
    d->GetEntity(n);
    for (kQVeAttrRecord a = d->GetFirstAttr(n); a != nullptr; a = d->GetNextAttr(a)) {
      const char* attr = d->GetAttrName(a);
      d->GetAttrValue(a);
      if (attr != nullptr) d->GetAttribute(n, attr);
    }
    if (name != nullptr) {
      kQVeNodeList* list = d->GetElementsByTagName(d->GetRoot(), name);
      if (list != nullptr) {
        list->FindItem(name);
        list->Destroy();
        kQVeDelete(list);
      }
    }
    lookUp(d, d->GetChild(n), depth + 1);
  }
}

void buildDocument(const char* text, const std::vector<size_t>& cuts, uint8_t flags) {
  kQVeXMLToD builder;
  if (builder.Initialize() != 0) std::abort();
  setFlags(builder, flags);
  kQVeResult r = kQVeCode::kMoreData;
  size_t at = 0;
  for (size_t i = 0; i < cuts.size() && r == kQVeCode::kMoreData; ++i) {
    r = builder.Parse(text + at, static_cast<uint32_t>(cuts[i]), i + 1 == cuts.size());
    at += cuts[i];
  }
  kQVeDoc* d = r == 0 ? builder.takeDocument() : nullptr;
  builder.Destroy();
  if (d == nullptr) return;
  lookUp(d, d->GetDocRoot(), 0);
  kQVeUtils writer;
  writer.Initialize();
  char* out = nullptr;
  uint32_t length = 0;
  if (writer.kQVeToXML(d, &out, &length, true) == 0) kQVeMemFree(out);
  kQVeUtils::FreeDocument(d);
}

// The four tables and the status.
std::string tablesOf(const kQVeDoc& d) {
  std::string out;
  for (const kQVeTable* t : {&d.structureTable(), &d.charTable(), &d.elementNameTable(), &d.attributeNameTable()}) {
    out.append(reinterpret_cast<const char*>(t->bytes), t->length);
    out += '|';
  }
  return out + std::to_string(d.status());
}

void comparePlain(const char* text, size_t length) {
  kQVeDoc* plain = nullptr;
  if (!kQVeBuildPlain(text, static_cast<uint32_t>(length), &plain)) return;
  kQVeXMLToD builder;
  if (builder.Initialize() != 0) std::abort();
  builder.SetResolveEntity(true);
  builder.SetResolveAttributeEntity(true);
  if (builder.Parse(text, static_cast<uint32_t>(length), true) != 0) std::abort();
  kQVeDoc* d = builder.takeDocument();
  if (tablesOf(*d) != tablesOf(*plain)) std::abort();
  kQVeUtils::FreeDocument(d);
  kQVeUtils::FreeDocument(plain);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (vyk::kQVe::IncrementInstanceCount() != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  const uint8_t flags = data[0];
  const std::vector<size_t> cuts = vyk::fuzz::pieces(flags & 0x3f, length);

  const Events whole = parseEvents(text, {length}, flags);
  const Events split = parseEvents(text, cuts, flags);
  // A good document is good however it arrives, with the same events.
  if ((whole.result == 0) != (split.result == 0)) std::abort();
  if (whole.result == 0 && whole.events != split.events) std::abort();

  buildDocument(text, cuts, flags);
  comparePlain(text, length);
  return 0;
}
