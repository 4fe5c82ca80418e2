// vyk::Xml::Sax: the event parser of the vyk::Xml front end, with its handler
// adapter; everything is allocated through the initializer's allocator.
#pragma once

#include <cstdint>

#include "xml/initializer.h"
#include "xml/xml_attributes.h"
#include "xml/xml_object.h"
#include "xml/xml_parser.h"

namespace vyk::Xml::Sax {

// Receives the events the adapter forwards. Each callback's int32_t answer is handed back to the
// engine unchanged, and userData is whatever the engine passes with the event. The String and
// AttributeList pointers refer to objects that live only for the call, so an implementation copies
// what it keeps.
class DocumentHandler {
 public:
  virtual ~DocumentHandler() = default;
  virtual int32_t startDocument(void* userData) = 0;
  virtual int32_t startElement(void* userData, const String* name, const AttributeList* attributes) = 0;
  virtual int32_t characters(void* userData, const String* text) = 0;
  virtual int32_t endElement(void* userData, const String* name) = 0;
  virtual int32_t endDocument(void* userData) = 0;
  virtual int32_t skippedText(void* userData, int32_t type, const String* text) = 0;
  virtual int32_t entityData(void* userData, int32_t type, const String* text) = 0;
  // code arrives already converted from the engine's result to a ResultType.
  virtual int32_t fatalError(void* userData, int32_t code) = 0;
};

// Implements the engine's processor interface on top of a DocumentHandler. It is allocated through
// the initializer as an Object, and its destructor leaves handler_ alone.
class SaxDocumentHnadlerAdapter : public kQVeXMLProcessor, public Object {
 public:
  SaxDocumentHnadlerAdapter(const Initializer* initializer, DocumentHandler* handler)
      : Object(initializer), handler_(handler), listImpl_(initializer) {}
  // Clears the borrowed list pointer before listImpl_ is destroyed.
  ~SaxDocumentHnadlerAdapter() override { listImpl_.list = nullptr; }
  using kQVeXMLProcessor::characters;
  int32_t startDocument(void* userData) override;
  int32_t startElement(void* userData, const char* name, int32_t length, kQVeAttrList& attributes) override;
  int32_t characters(void* userData, const char* text, int32_t length) override;
  int32_t endElement(void* userData, const char* name, int32_t length) override;
  int32_t endDocument(void* userData) override;
  int32_t skippedText(void* userData, int32_t type, const char* text, int32_t length) override;
  int32_t entityData(void* userData, int32_t type, const char* text, int32_t length) override;
  int32_t fatalError(void* userData, kQVeResult code) override;

 private:
  DocumentHandler* handler_;
  // Borrows each start tag's engine list for the event: nothing to allocate mid-parse.
  AttributeListImpl listImpl_;
};

// Owns the engine and its adapter for one Parser. Copying is deleted because two copies would tear
// down the same engine. The destructor's Terminate does nothing once engine is null.
class ParserImplCore : public Object {
 public:
  explicit ParserImplCore(const Initializer* initializer) : Object(initializer) {}
  ~ParserImplCore() override { Terminate(); }
  ParserImplCore(const ParserImplCore&) = delete;
  ParserImplCore& operator=(const ParserImplCore&) = delete;

  ResultType Initialize();
  ResultType SetHandler(DocumentHandler* handler);
  ResultType Terminate();
  int32_t SaveContext();
  ResultType Resume(int32_t slot);

  // Placement-constructed in initializer memory by Initialize; null before Initialize and after
  // Terminate.
  kQVeXMLParser* engine = nullptr;
  // Installed as the engine's processor by SetHandler; null while no handler is set.
  SaxDocumentHnadlerAdapter* adapter = nullptr;
};

// The public handle, empty until initialize succeeds. On an empty handle, every other call either
// does nothing or answers kNotInitialized.
class Parser {
 public:
  Parser() = default;
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  ResultType initialize(const Initializer* initializer);
  ResultType terminate();
  void setDocumentHandler(DocumentHandler* handler);
  void setUserData(void* userData);
  ResultType parse(const String* chunk, bool last);
  ResultType reset();
  void setSkipIgnorableWhiteSpace(bool on);
  void setResolveEntity(bool on);

 private:
  // Allocated raw from the initializer, so the handle itself is a single pointer; initializer is
  // kept so the Holder's memory can be returned.
  struct Holder {
    const Initializer* initializer;
    ParserImplCore* core;
  };
  // Null before initialize, and whenever the core has no engine.
  kQVeXMLParser* engine() const { return holder_ != nullptr ? holder_->core->engine : nullptr; }
  Holder* holder_ = nullptr;
};

}  // namespace vyk::Xml::Sax
