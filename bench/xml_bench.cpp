// XML: the public SAX parser (over a framework heap, as the daemon runs it,
// and over malloc) against expat, and building and writing a document
// (over both as well) against pugixml, also with a CDATA section late in
// the text, and how building grows with the number of children.  Each pair is first checked to read the same
// elements, attributes and text; then CPU time, rounds interleaved
// (bench_support.h).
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

using vyk::bench::interleave;
using vyk::bench::report;
using vyk::bench::ReportOptions;
using vyk::bench::Side;

// Sends vyk::Xml allocations to malloc and free; sizes arrive as 32-bit values.
class MallocAllocator : public vyk::Xml::MemAllocator {
 public:
  void* allocate(uint32_t size, void*) override { return std::malloc(size); }
  void deallocate(void* block, void*) override { std::free(block); }
};

// Sends vyk::Xml allocations to a caller-owned qib heap, which must outlive this object and all
// XML work done through it.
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
  // The generator has its own fixed seed, so the records are the same in every run whatever the
  // size.
  std::mt19937 rng(7);
  std::string s = "<?xml version=\"1.0\"?>\n<catalog>";
  // The size test comes before each item is appended, so the document ends slightly over `bytes`.
  for (int i = 0; s.size() < bytes; ++i) {
    s += "<item id=\"" + std::to_string(i) + "\" kind=\"" + (rng() % 2 ? "game" : "app") +
         "\"><title>Title number " + std::to_string(rng() % 100000) +
         " &amp; more</title><size unit=\"bytes\">" + std::to_string(rng()) +
         "</size><tags><tag>alpha</tag><tag>beta</tag></tags></item>\n";
  }
  return s + "</catalog>";
}

// The catalogue with a CDATA section in its last item: a construct met
// late, after nearly the whole text has been read.
std::string withLateCdata(const std::string& text) {
  std::string s = text;
  // Inserts the section right after the last `<title>` tag, ahead of that title's text. The `<b>`
  // inside CDATA is character data, not an element.
  s.insert(s.rfind("<title>") + 7, "<![CDATA[late <b>section</b> & more]]>");
  return s;
}

// A flat root with `count` children, each with one attribute and the text "x", used to see how
// build time grows with the number of siblings.
std::string children(size_t count) {
  std::string s = "<root>";
  for (size_t i = 0; i < count; ++i) s += "<c n=\"" + std::to_string(i) + "\">x</c>";
  return s + "</root>";
}

// What a reader saw, in document order: element starts with their
// attributes, ends, and character data as one stream (parsers split it
// differently), folded into a hash.
struct Seen {
  // Each byte is XORed into the hash and then multiplied, so order matters: the same bytes in
  // another order give a different hash.
  uint64_t hash = 1469598103934665603ull;
  size_t starts = 0, ends = 0;
  void add(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
  }
  // Single-byte marks separate names and values, so a="bc" and ab="c" hash differently.
  void mark(char c) { add(&c, 1); }
  // Character data without its white space: the project's parser leaves
  // out text that is only white space, and pugixml drops such nodes.
  void text(const char* p, size_t n) {
    // White space is dropped everywhere in the text, not only in blank nodes, so "a b" and "ab"
    // hash alike. This keeps the hash the same however a parser splits or trims character data.
    for (size_t i = 0; i < n; ++i)
      if (p[i] != ' ' && p[i] != '\n' && p[i] != '\t' && p[i] != '\r') mark(p[i]);
  }
  // Two readings are equal only when the hash and both counts agree.
  bool operator==(const Seen& o) const { return hash == o.hash && starts == o.starts && ends == o.ends; }
};

// Counts events only: the timed handler.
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
  // Any parse error aborts the benchmark.
  int32_t fatalError(void*, int32_t) override {
    std::abort();
    return 0;
  }
};

// Records what the parser reads, for the check.
struct Recorder : Counter {
  // Recorder replaces only the start, text and end handlers; the rest come from Counter.
  Seen seen;
  // The marks go in this order: '<', the name, then for each attribute ' ', name, '=', value, then
  // '>'. expatSax and both walk functions use the same order, and any change must be made in all
  // four, or equal documents will hash differently.
  int32_t startElement(void*, const vyk::Xml::String* name, const vyk::Xml::AttributeList* attrs) override {
    ++seen.starts;
    seen.mark('<');
    seen.add(name->getText(), name->getLength());
    for (int32_t i = 0; i < attrs->getLength(); ++i) {
      const vyk::Xml::Attr a = attrs->getAttribute(i);
      const vyk::Xml::String n = a.getName(), v = a.getValue();
      seen.mark(' ');
      seen.add(n.getText(), n.getLength());
      seen.mark('=');
      seen.add(v.getText(), v.getLength());
    }
    seen.mark('>');
    return 0;
  }
  int32_t characters(void*, const vyk::Xml::String* text) override {
    seen.text(text->getText(), text->getLength());
    return 0;
  }
  int32_t endElement(void*, const vyk::Xml::String*) override {
    ++seen.ends;
    seen.mark('/');
    return 0;
  }
};

// Uses a new parser on each call: it is initialized against `init`, which carries the allocator,
// fed the whole text as one final chunk, then terminated. Setting up the parser is therefore part
// of the timed body.
void projectSax(const vyk::Xml::Initializer& init, const std::string& text, vyk::Xml::Sax::DocumentHandler& h) {
  vyk::Xml::Sax::Parser p;
  if (p.initialize(&init) != 0) std::abort();
  p.setDocumentHandler(&h);
  p.setResolveEntity(true);  // references as text, as expat gives them
  // Wraps the text's bytes with a 32-bit length.
  const vyk::Xml::String chunk(text.data(), static_cast<uint32_t>(text.size()));
  if (p.parse(&chunk, true) != 0) std::abort();
  p.terminate();
}

// When `seen` is null, events are counted in one function-level static shared by every call.
// Otherwise they are recorded into `seen` with the same marks as Recorder.
void expatSax(const std::string& text, Seen* seen) {
  XML_Parser p = XML_ParserCreate(nullptr);
  if (seen == nullptr) {
    static size_t events = 0;
    XML_SetUserData(p, &events);
    XML_SetElementHandler(
        p, [](void* u, const XML_Char*, const XML_Char**) { ++*static_cast<size_t*>(u); },
        [](void* u, const XML_Char*) { ++*static_cast<size_t*>(u); });
    XML_SetCharacterDataHandler(p, [](void* u, const XML_Char*, int) { ++*static_cast<size_t*>(u); });
  } else {
    XML_SetUserData(p, seen);
    XML_SetElementHandler(
        p,
        [](void* u, const XML_Char* name, const XML_Char** attrs) {
          auto* s = static_cast<Seen*>(u);
          ++s->starts;
          s->mark('<');
          s->add(name, std::strlen(name));
          // expat passes attributes as a null-terminated array of name and value pairs, hence the
          // step of 2.
          for (int i = 0; attrs[i] != nullptr; i += 2) {
            s->mark(' ');
            s->add(attrs[i], std::strlen(attrs[i]));
            s->mark('=');
            s->add(attrs[i + 1], std::strlen(attrs[i + 1]));
          }
          s->mark('>');
        },
        [](void* u, const XML_Char*) {
          auto* s = static_cast<Seen*>(u);
          ++s->ends;
          s->mark('/');
        });
    XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* t, int n) {
      static_cast<Seen*>(u)->text(t, static_cast<size_t>(n));
    });
  }
  // The final flag 1 passes the whole text in one call; a parse error aborts.
  if (XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) std::abort();
  XML_ParserFree(p);
}

// Element and text nodes of a built document in document order.
void walk(const kQVeDoc& d, kQVeNode n, Seen& s) {
  // Walks the siblings from n and recurses into each element's children. Both element kinds count
  // as elements and text nodes feed the text hash; other node kinds are skipped.
  for (; n != 0; n = d.GetSibling(n)) {
    const uint32_t type = d.GetNodeType(n);
    if (type == kQVeKindElement || type == kQVeKindEditableElement) {
      ++s.starts;
      s.mark('<');
      const char* name = d.GetNodeName(n);
      s.add(name, std::strlen(name));
      for (kQVeAttrRecord a = d.GetFirstAttr(n); a != nullptr; a = d.GetNextAttr(a)) {
        s.mark(' ');
        s.add(d.GetAttrName(a), std::strlen(d.GetAttrName(a)));
        s.mark('=');
        s.add(d.GetAttrValue(a), std::strlen(d.GetAttrValue(a)));
      }
      s.mark('>');
      // Recursing between the '>' and the '/' gives the same start, content, end order as the SAX
      // events.
      walk(d, d.GetChild(n), s);
      ++s.ends;
      s.mark('/');
    } else if (type == kQVeKindText) {
      s.text(d.GetText(n), std::strlen(d.GetText(n)));
    }
  }
}

// The pugixml counterpart: only element and pcdata nodes are visited.
void walk(pugi::xml_node n, Seen& s) {
  for (; n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) {
      ++s.starts;
      s.mark('<');
      s.add(n.name(), std::strlen(n.name()));
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        s.mark(' ');
        s.add(a.name(), std::strlen(a.name()));
        s.mark('=');
        s.add(a.value(), std::strlen(a.value()));
      }
      s.mark('>');
      walk(n.first_child(), s);
      ++s.ends;
      s.mark('/');
    } else if (n.type() == pugi::node_pcdata) {
      s.text(n.value(), std::strlen(n.value()));
    }
  }
}

// Document build and write through the store the daemon keeps.
struct ProjectDoc {
  // The text must stay valid while build runs.
  const std::string* text = nullptr;
  kQVeDoc* doc = nullptr;
  // Each build allocates a new document into `doc`, so every build must be matched by a drop; both
  // sides below do this in their teardown.
  void build() {
    if (kQVeUtils::GetDocumentFromBuffer(text->data(), static_cast<uint32_t>(text->size()), &doc) != 0)
      std::abort();
  }
  void drop() {
    kQVeUtils::FreeDocument(doc);
    doc = nullptr;
  }
  Side building() {
    // Building is timed; freeing the document is left to teardown.
    return {nullptr, [this] { build(); }, [this] { drop(); }};
  }
  // The body creates and initializes a kQVeUtils, serializes, and frees the output with
  // kQVeMemFree, so that setup and the free are timed along with the writing.
  Side writing() {
    return {[this] { build(); },
            [this] {
              kQVeUtils u;
              u.Initialize();
              char* out = nullptr;
              uint32_t length = 0;
              if (u.kQVeToXML(doc, &out, &length, false) != 0) std::abort();
              kQVeMemFree(out);
            },
            [this] { drop(); }};
  }
};

struct PugiDoc {
  const std::string* text = nullptr;
  pugi::xml_document doc;
  void build() {
    // load_buffer's result reads as false on a parse error, which aborts.
    if (!doc.load_buffer(text->data(), text->size())) std::abort();
  }
  Side building() {
    return {nullptr, [this] { build(); }, [this] { doc.reset(); }};
  }
  Side writing() {
    return {[this] { build(); },
            [this] {
              // Collects pugixml's output into a string, with one append per chunk it writes.
              struct Sink : pugi::xml_writer {
                std::string out;
                void write(const void* data, size_t size) override {
                  out.append(static_cast<const char*>(data), size);
                }
              } sink;
              // Raw format with no declaration: no indentation and no XML header line.
              doc.save(sink, "", pugi::format_raw | pugi::format_no_declaration);
            },
            [this] { doc.reset(); }};
  }
};

// An untimed check. It builds both trees, hashes the project's from GetRoot and pugixml's from its
// first child, frees both, and returns whether the two readings agree.
bool sameDocument(const std::string& text) {
  ProjectDoc mine{&text};
  PugiDoc theirs;
  theirs.text = &text;
  mine.build();
  theirs.build();
  Seen a, b;
  walk(*mine.doc, mine.doc->GetRoot(), a);
  walk(theirs.doc.first_child(), b);
  mine.drop();
  theirs.doc.reset();
  return a == b;
}

// SAX, document build and write on one allocator; false when a check fails.
bool compareAll(vyk::Xml::MemAllocator& alloc, const char* where, const std::string& text,
                const std::vector<size_t>& counts, int rounds, double saxTarget, double buildTarget,
                double lateTarget) {
  // The Initializer installs `alloc` for all project XML work in this function, until terminate at
  // the end.
  vyk::Xml::InitParameter param;
  param.allocator = &alloc;
  vyk::Xml::Initializer init;
  if (init.initialize(&param) != 0) return false;
  ReportOptions o;
  o.bytes = static_cast<double>(text.size());

  // The SAX check runs first with recording handlers. The timed rounds then use counting handlers,
  // so hashing stays out of the measured time.
  Recorder rec;
  projectSax(init, text, rec);
  Seen expatSeen;
  expatSax(text, &expatSeen);
  if (!(rec.seen == expatSeen)) {
    std::printf("SAX: the project and expat read different documents\n");
    return false;
  }
  Counter counter;
  // The target is set before each report: the SAX target, the build target, 0 for writing (no
  // target printed), then the late target.
  o.target = saxTarget;
  report(std::string("SAX over ") + where, "expat",
         interleave(rounds, {nullptr, [&] { projectSax(init, text, counter); }, nullptr},
                    {nullptr, [&] { expatSax(text, nullptr); }, nullptr}),
         o);

  if (!sameDocument(text)) {
    std::printf("document: the project and pugixml built different trees\n");
    return false;
  }
  // New objects for timing; the sides capture `this`, so these locals must outlive interleave.
  ProjectDoc mine{&text};
  PugiDoc theirs;
  theirs.text = &text;
  o.target = buildTarget;
  report(std::string("document build over ") + where, "pugixml",
         interleave(rounds, mine.building(), theirs.building()), o);
  o.target = 0;
  report(std::string("document write over ") + where, "pugixml",
         interleave(rounds, mine.writing(), theirs.writing()), o);

  // The late CDATA variant is checked and then timed for building only.
  const std::string late = withLateCdata(text);
  if (!sameDocument(late)) {
    std::printf("late CDATA: the project and pugixml built different trees\n");
    return false;
  }
  ProjectDoc lateMine{&late};
  PugiDoc lateTheirs;
  lateTheirs.text = &late;
  o.target = lateTarget;
  report(std::string("late CDATA build over ") + where, "pugixml",
         interleave(rounds, lateMine.building(), lateTheirs.building()), o);

  // `previous` holds the previous count's median project build time; the first count prints no
  // growth line.
  double previous = 0;
  for (size_t n : counts) {
    const std::string flat = children(n);
    if (!sameDocument(flat)) {
      std::printf("%zu children: the project and pugixml built different trees\n", n);
      return false;
    }
    ProjectDoc m{&flat};
    PugiDoc t;
    t.text = &flat;
    // Runs four times the given rounds, for example 20 with the default of 5.
    const vyk::bench::Runs runs = interleave(rounds * 4, m.building(), t.building());
    ReportOptions c;
    // `c` sets no byte count, so no MiB/s is shown; only the build target is printed.
    c.target = buildTarget;
    report("build, " + std::to_string(n) + " children", "pugixml", runs, c);
    const double mineNow = vyk::bench::median(runs.project);
    // Growth is a ratio of medians: medians of 0.004 s at 10000 children and 0.009 s at 20000
    // print 2.25x, while linear growth would print about 2.
    if (previous > 0) std::printf("  growth against the previous count: %.2fx\n", mineNow / previous);
    previous = mineNow;
  }
  // A failing terminate also makes the run fail.
  return init.terminate() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<size_t> counts;
  // Every argument from the third on is a child count; strtoul gives 0 for text that is not a
  // number.
  for (int i = 3; i < argc; ++i) counts.push_back(std::strtoul(argv[i], nullptr, 10));
  if (counts.empty()) counts = {10000, 20000};
  // Called before the document is generated, so later frees keep memory mapped.
  vyk::bench::keepMemoryWarm();

  // Generated once and shared by the runs over both allocators.
  const std::string text = document(megabytes << 20);
  std::printf("XML, %zu MiB document, CPU time, %d interleaved rounds after a warm-up\n", megabytes, rounds);
  vyk::bench::printLoad();
  // Targets: SAX over the heap no slower than expat, a build at most twice
  // pugixml's time, and at most 2.2 times with a CDATA section late in the
  // text.
  {
    qib::memory::HeapAllocator heap(nullptr, 1024u << 20, "VykXmlBench");
    HeapBacked alloc(heap);
    // Targets: a SAX ratio of at most 1.0, a build ratio of at most 2.0, and at most 2.2 with the
    // late CDATA section.
    if (!compareAll(alloc, "framework heap", text, counts, rounds, 1.0, 2.0, 2.2)) return 1;
  }
  {
    MallocAllocator alloc;
    // A SAX target of 0 means no SAX target is printed over malloc.
    if (!compareAll(alloc, "malloc", text, counts, rounds, 0, 2.0, 2.2)) return 1;
  }
  return 0;
}
