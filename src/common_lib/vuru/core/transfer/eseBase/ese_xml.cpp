/*
 * Bridges the XML library to the engine. init creates one shared XmlManager whose allocator routes
 * library memory through EseHeap, and whose initializer becomes the default for parsers and
 * document builders. A wrapper built before init, after term or after a failed init gets a null
 * initializer unless one is passed. Each wrapper initialises its library object in its constructor
 * and terminates it in its destructor. term destroys the manager and its allocator, which leaves
 * any wrapper that took the engine's initializer pointing at a freed one.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_xml.h"

#include <new>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {
namespace {

// Takes the library's memory from the engine heap.
class DefaultXmlAllocator : public vyk::Xml::MemAllocator {
 public:
  void* allocate(uint32_t size, void*) override { return EseHeap::malloc(size); }
  void deallocate(void* block, void*) override { EseHeap::free(block); }
};

// Allocator and initializer share one block, so they are created and freed together.
struct XmlManager {
  vyk::Xml::Initializer initializer;
  DefaultXmlAllocator allocator;
};

// Null until init succeeds and again after term; every accessor checks it.
XmlManager* g_manager = nullptr;

const vyk::Xml::Initializer* orEngine(const vyk::Xml::Initializer* initializer) {
  return initializer != nullptr ? initializer : EseXml::getInitializer();
}

}  // namespace

void EseXml::init() {
  // A second call returns at once and keeps the first manager.
  if (g_manager != nullptr) return;
  g_manager = new (std::nothrow) XmlManager;
  // A failed allocation leaves the library inactive and getInitializer returning null.
  if (g_manager == nullptr) return;
  vyk::Xml::InitParameter parameter;
  parameter.allocator = &g_manager->allocator;
  // The manager itself is passed as the library's user data.
  parameter.userData = g_manager;
  g_manager->initializer.initialize(&parameter);
}

void EseXml::term() {
  if (g_manager == nullptr) return;
  // The library hands its last blocks back through the allocator: stop it
  // while the allocator still exists.
  g_manager->initializer.terminate();
  delete g_manager;
  g_manager = nullptr;
}

const vyk::Xml::Initializer* EseXml::getInitializer() {
  return g_manager != nullptr ? &g_manager->initializer : nullptr;
}

EseXmlParser::EseXmlParser(EseXmlDocumentHandler* handler,
                           const vyk::Xml::Initializer* initializer)
    : initializer_(orEngine(initializer)) {
  // initializer_ is set in the member list, so the parser starts on the passed initializer or,
  // failing that, the engine's.
  parser_.initialize(initializer_);
  parser_.setDocumentHandler(handler);
}

EseXmlParser::~EseXmlParser() { parser_.terminate(); }

int32_t EseXmlParser::reset() { return parser_.reset(); }

void EseXmlParser::setResolveEntity(bool on) { parser_.setResolveEntity(on); }

void EseXmlParser::setSkipIgnorableWhiteSpace(bool on) { parser_.setSkipIgnorableWhiteSpace(on); }

int32_t EseXmlParser::parse(const char* text, uint32_t length, bool last) {
  // Each chunk is wrapped with its explicit length and passed on with the last flag.
  vyk::Xml::String chunk(text, length);
  return parser_.parse(&chunk, last);
}

EseXmlDocBuilder::EseXmlDocBuilder(const vyk::Xml::Initializer* initializer)
    : initializer_(orEngine(initializer)) {
  // Builds on the passed initializer or the engine's, as the parser does.
  document_.initialize(initializer_);
}

EseXmlDocBuilder::~EseXmlDocBuilder() { document_.terminate(); }

EseXmlDocBuilder::NodeId EseXmlDocBuilder::getDocRoot() const { return document_.getDocRoot(); }

EseXmlDocBuilder::NodeId EseXmlDocBuilder::addElementChild(
    const NodeId& parent, const vyk::Xml::String* name, const vyk::Xml::AttributeList* attributes,
    const vyk::Xml::String* text) {
  return document_.addElementChild(parent, name, attributes, text);
}

EseXmlDocBuilder::NodeId EseXmlDocBuilder::createElement(const vyk::Xml::String* name,
                                                        const vyk::Xml::AttributeList* attributes,
                                                        const vyk::Xml::String* text) {
  return document_.createElement(name, attributes, text);
}

EseXmlDocBuilder::NodeId EseXmlDocBuilder::insertNode(const NodeId& parent, const NodeId& node,
                                                     const NodeId& reference) {
  return document_.insertNode(parent, reference, node);
}

int32_t EseXmlDocBuilder::setAttribute(const NodeId& node, const vyk::Xml::String* name,
                                       const vyk::Xml::String* value) {
  return document_.setAttribute(node, name, value);
}

int32_t EseXmlDocBuilder::setText(const NodeId& node, const vyk::Xml::String* text) {
  return document_.setText(node, text);
}

int32_t EseXmlDocBuilder::serialize(vyk::Xml::String* out) {
  vyk::Xml::SerializeParameter parameter;
  parameter.words[0] = 1u;  // the XML declaration first
  return document_.serialize(&parameter, out);
}

int32_t EseXmlDocBuilder::getStatus() const { return document_.getStatus(); }

}  // namespace ese
