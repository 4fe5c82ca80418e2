// XML: the public SAX parser (over a framework heap and over malloc)
// against expat, and building and writing a document against pugixml,
// including how building grows with the number of children.
// Usage: xml_bench [megabytes] [rounds] [children...]
#include <expat.h>

#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common_lib/qib/heap_allocator.h"
#include "xml/doc_builder.h"
#include "xml/initializer.h"
#include "xml/mem_manager.h"
#include "xml/xml_sax.h"
#include "xml/xml_writer.h"

namespace {

using vyk::bench::measure;
using vyk::bench::report;

class MallocAllocator : public vyk::Xml::MemAllocator {
 public:
  void* allocate(uint32_t size, void*) override { return std::malloc(size); }
  void deallocate(void* block, void*) override { std::free(block); }
};

class HeapBacked : public vyk::Xml::MemAllocator {
 public:
  explicit HeapBacked(qib::memory::HeapAllocator& heap) : heap_(heap) {}
  void* allocate(uint32_t size, void*) override { return heap_.vyk_qib_malloc(size); }
  void deallocate(void* block, void*) override { heap_.vyk_qib_free(block); }

 private:
  qib::memory::HeapAllocator& heap_;
};

// Catalogue-like records with attributes, text and entity references.
std::string document(size_t bytes) {
  std::mt19937 rng(7);
  std::string s = "<?xml version=\"1.0\"?>\n<catalog>";
  for (int i = 0; s.size() < bytes; ++i) {
    s += "<item id=\"" + std::to_string(i) + "\" kind=\"" + (rng() % 2 ? "game" : "app") +
         "\"><title>Title number " + std::to_string(rng() % 100000) +
         " &amp; more</title><size unit=\"bytes\">" + std::to_string(rng()) +
         "</size><tags><tag>alpha</tag><tag>beta</tag></tags></item>\n";
  }
  return s + "</catalog>";
}

std::string children(size_t count) {
  std::string s = "<root>";
  for (size_t i = 0; i < count; ++i) s += "<c n=\"" + std::to_string(i) + "\">x</c>";
  return s + "</root>";
}

struct Counter : vyk::Xml::Sax::DocumentHandler {
  size_t events = 0;
  int32_t startDocument(void*) override { return 0; }
  int32_t startElement(void*, const vyk::Xml::String*, const vyk::Xml::AttributeList*) override {
    ++events;
    return 0;
  }
  int32_t characters(void*, const vyk::Xml::String*) override {
    ++events;
    return 0;
  }
  int32_t endElement(void*, const vyk::Xml::String*) override {
    ++events;
    return 0;
  }
  int32_t endDocument(void*) override { return 0; }
  int32_t skippedText(void*, int32_t, const vyk::Xml::String*) override { return 0; }
  int32_t entityData(void*, int32_t, const vyk::Xml::String*) override { return 0; }
  int32_t fatalError(void*, int32_t) override {
    std::abort();
    return 0;
  }
};

double projectSax(vyk::Xml::MemAllocator& alloc, const std::string& text, int rounds) {
  vyk::Xml::InitParameter param;
  param.allocator = &alloc;
  vyk::Xml::Initializer init;
  if (init.initialize(&param) != 0) std::abort();
  double t = measure(rounds, nullptr, [&] {
    vyk::Xml::Sax::Parser p;
    Counter c;
    if (p.initialize(&init) != 0) std::abort();
    p.setDocumentHandler(&c);
    const vyk::Xml::String chunk(text.data(), static_cast<uint32_t>(text.size()));
    if (p.parse(&chunk, true) != 0) std::abort();
    p.terminate();
  }, nullptr);
  init.terminate();
  return t;
}

double expatSax(const std::string& text, int rounds) {
  return measure(rounds, nullptr, [&] {
    XML_Parser p = XML_ParserCreate(nullptr);
    size_t events = 0;
    XML_SetUserData(p, &events);
    XML_SetElementHandler(
        p, [](void* u, const XML_Char*, const XML_Char**) { ++*static_cast<size_t*>(u); },
        [](void* u, const XML_Char*) { ++*static_cast<size_t*>(u); });
    XML_SetCharacterDataHandler(p, [](void* u, const XML_Char*, int) { ++*static_cast<size_t*>(u); });
    if (XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) std::abort();
    XML_ParserFree(p);
  }, nullptr);
}

// Document build (and write) through the store the daemon keeps.
double projectBuild(const std::string& text, int rounds, bool write) {
  kQVeDoc* doc = nullptr;
  auto build = [&] {
    if (kQVeUtils::GetDocumentFromBuffer(text.data(), static_cast<uint32_t>(text.size()),
                                             &doc) != 0)
      std::abort();
  };
  auto drop = [&] {
    kQVeUtils::FreeDocument(doc);
    doc = nullptr;
  };
  if (!write) return measure(rounds, nullptr, build, drop);
  return measure(rounds, build, [&] {
    kQVeUtils u;
    u.Initialize();
    char* out = nullptr;
    uint32_t length = 0;
    if (u.kQVeToXML(doc, &out, &length, false) != 0) std::abort();
    kQVeMemFree(out);
  }, drop);
}

double pugiBuild(const std::string& text, int rounds, bool write) {
  pugi::xml_document doc;
  auto build = [&] {
    if (!doc.load_buffer(text.data(), text.size())) std::abort();
  };
  if (!write) return measure(rounds, nullptr, build, [&] { doc.reset(); });
  return measure(rounds, build, [&] {
    struct Sink : pugi::xml_writer {
      std::string out;
      void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
      }
    } sink;
    doc.save(sink, "", pugi::format_raw | pugi::format_no_declaration);
  }, [&] { doc.reset(); });
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<size_t> counts;
  for (int i = 3; i < argc; ++i) counts.push_back(std::strtoul(argv[i], nullptr, 10));
  if (counts.empty()) counts = {10000, 20000};

  std::string text = document(megabytes << 20);
  double bytes = static_cast<double>(text.size());
  std::printf("XML, %zu MiB document, CPU time, median of %d rounds\n", megabytes, rounds);

  double expat = expatSax(text, rounds);
  {
    qib::memory::HeapAllocator heap(nullptr, 64u << 20, "VykXmlBench");
    HeapBacked alloc(heap);
    report("SAX over framework heap", "expat", projectSax(alloc, text, rounds), expat, bytes);
  }
  {
    MallocAllocator alloc;
    report("SAX over malloc", "expat", projectSax(alloc, text, rounds), expat, bytes);
  }

  // The document store allocates through the engine's hooks (malloc here).
  if (vyk::kQVe::IncrementInstanceCount() != 0) return 1;
  report("document build", "pugixml", projectBuild(text, rounds, false),
         pugiBuild(text, rounds, false), bytes);
  report("document write", "pugixml", projectBuild(text, rounds, true),
         pugiBuild(text, rounds, true), bytes);
  double previous = 0;
  for (size_t n : counts) {
    std::string flat = children(n);
    double mine = projectBuild(flat, rounds, false);
    report("build, " + std::to_string(n) + " children", "pugixml", mine,
           pugiBuild(flat, rounds, false));
    if (previous > 0) std::printf("  growth against the previous count: %.2fx\n", mine / previous);
    previous = mine;
  }
  vyk::kQVe::DecrementInstanceCount();
  return 0;
}
