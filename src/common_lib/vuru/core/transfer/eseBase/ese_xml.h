// The engine's XML wrapper: the library activated once with an allocator
// over the engine heap, a SAX parser bound to a document handler, and a
// document built node by node and serialised to text.  Results are the
// library's codes, passed through.
#pragma once

#include <cstdint>

#include "xml/initializer.h"
#include "xml/xml_attributes.h"
#include "xml/xml_dom.h"
#include "xml/xml_sax.h"

namespace ese {

// Base of the engine's SAX handlers.
class EseXmlDocumentHandler : public vyk::Xml::Sax::DocumentHandler {};

class EseXml {
 public:
  // Activates the library once; a second call does nothing.
  static void init();
  // Deactivates it and forgets the engine's initializer.
  static void term();
  // The engine's initializer; null outside init and term.
  static const vyk::Xml::Initializer* getInitializer();
};

class EseXmlParser {
 public:
  // A null initializer means the engine's.
  explicit EseXmlParser(EseXmlDocumentHandler* handler,
                        const vyk::Xml::Initializer* initializer = nullptr);
  ~EseXmlParser();
  EseXmlParser(const EseXmlParser&) = delete;
  EseXmlParser& operator=(const EseXmlParser&) = delete;

  int32_t reset();
  void setResolveEntity(bool on);
  void setSkipIgnorableWhiteSpace(bool on);
  // One chunk of the text; `last` marks the final one.
  int32_t parse(const char* text, uint32_t length, bool last);

 private:
  vyk::Xml::Sax::Parser parser_;
  const vyk::Xml::Initializer* initializer_;
};

class EseXmlDocBuilder {
 public:
  using NodeId = vyk::Xml::Dom::NodeId;

  // A null initializer means the engine's.
  explicit EseXmlDocBuilder(const vyk::Xml::Initializer* initializer = nullptr);
  ~EseXmlDocBuilder();
  EseXmlDocBuilder(const EseXmlDocBuilder&) = delete;
  EseXmlDocBuilder& operator=(const EseXmlDocBuilder&) = delete;

  NodeId getDocRoot() const;
  // Appends an element as the parent's last child.
  NodeId addElementChild(const NodeId& parent, const vyk::Xml::String* name,
                         const vyk::Xml::AttributeList* attributes, const vyk::Xml::String* text);
  // An element not yet in the tree.
  NodeId createElement(const vyk::Xml::String* name, const vyk::Xml::AttributeList* attributes,
                       const vyk::Xml::String* text);
  NodeId insertNode(const NodeId& parent, const NodeId& node, const NodeId& reference);
  int32_t setAttribute(const NodeId& node, const vyk::Xml::String* name,
                       const vyk::Xml::String* value);
  int32_t setText(const NodeId& node, const vyk::Xml::String* text);
  // The whole document, the XML declaration first.
  int32_t serialize(vyk::Xml::String* out);
  int32_t getStatus() const;

 private:
  vyk::Xml::Dom::Document document_;
  const vyk::Xml::Initializer* initializer_;
};

}  // namespace ese
